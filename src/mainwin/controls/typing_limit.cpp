/*
 * Caps what the user can add to a QLineEdit by filtering its events before the box sees them. Each
 * way of inserting text is measured against room(): what fits is mostly left to the box's own
 * handling, and what does not is cut by insertLimited or refused. The program's own setText sends
 * none of these events, so it is not limited.
 */
#include "mainwin/controls/typing_limit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

namespace brindock
{

namespace
{

class TypingLimit : public QObject
{
public:
    TypingLimit(QLineEdit* edit, int maxTyped) : QObject(edit), m_edit(edit), m_max(maxTyped) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A read-only box takes no input from the user, so its events pass untouched.
        if (watched != m_edit || m_edit->isReadOnly())
            return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key == QKeySequence::Paste)
                return insertLimited(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
            const QString text = key->text();
            // Control characters such as Backspace, and Ctrl shortcuts, go to the box. Ctrl
            // together with Alt still counts as typing, because AltGr can arrive as that pair.
            if (text.isEmpty() || !text.at(0).isPrint() ||
                ((key->modifiers() & Qt::ControlModifier) && !(key->modifiers() & Qt::AltModifier)))
                return false;
            // Text that fits returns false and is typed by the box itself.
            return text.size() > room() && insertLimited(text);
        }
        case QEvent::InputMethod: {
            auto* input = static_cast<QInputMethodEvent*>(event);
            if (input->commitString().size() <= room())
                return false;
            return insertLimited(input->commitString());
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!drop->mimeData()->hasText() || drop->mimeData()->text().size() <= room())
                return false;
            drop->ignore(); // a drop that does not fit is refused whole
            return true;
        }
        case QEvent::MouseButtonRelease: {
            // The middle button pastes the selection on X11.
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection())
                return false;
            // True swallows the release, so a selection that is too long pastes nothing.
            return QGuiApplication::clipboard()->text(QClipboard::Selection).size() > room();
        }
        case QEvent::ContextMenu: {
            // The standard menu, with its Paste made to fit.
            auto* context = static_cast<QContextMenuEvent*>(event);
            QPointer<QMenu> menu = m_edit->createStandardContextMenu();
            if (auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
                // Drops the box's own paste connection; otherwise the action would paste the uncut
                // text as well.
                paste->disconnect();
                connect(paste, &QAction::triggered, this,
                        [this] { insertLimited(QGuiApplication::clipboard()->text(QClipboard::Clipboard)); });
            }
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(context->globalPos());
            return true;
        }
        default:
            return false;
        }
    }

private:
    qsizetype room() const
    {
        // Selected text is about to be replaced, so it does not count. With a maximum of 15, 12
        // characters and 4 of them selected, 8 are kept and 7 fit. A stored text of 20 gives -5,
        // raised to 0.
        const qsizetype kept = m_edit->text().size() - m_edit->selectedText().size();
        return std::max<qsizetype>(0, m_max - kept);
    }

    // Inserts what fits (one line, as QLineEdit keeps it); true: the event is handled.
    bool insertLimited(QString text)
    {
        text = text.section(QLatin1Char('\n'), 0, 0);
        // Measured before insert(), which removes the selection and so changes the basis of
        // room().
        const qsizetype fits = room();
        if (fits > 0 && !text.isEmpty())
            m_edit->insert(text.left(fits));
        return true;
    }

    QLineEdit* m_edit;
    int m_max;
};

} // namespace

void limitTyping(QLineEdit* edit, int maxTyped)
{
    edit->installEventFilter(new TypingLimit(edit, maxTyped));
}

} // namespace brindock
