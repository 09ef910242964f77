#include "mainwin/host_window.h"

#include "base/dispatch.h"
#include "host/host_status_text.h"
#include "host/port_mapper.h"
#include "mainwin/controls/fonts.h"
#include "mainwin/controls/led.h"
#include "mainwin/controls/window_look.h"
#include "mainwin/lccore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

using brindock::Face;
using brindock::windowFont;
using brindock::host::HostStatus;
using brindock::host::StepState;

namespace
{

// The window as laid out, the verdict's room in it (four lines of the row font) and the joiners'
// heading's (one line). The list of joiners goes under the heading, kJoinersListGap below it and above
// what follows, and grows to at most kJoinersListLines lines of the row font (with its frame and
// margins): eleven joiners on their longest paths take five times that, and the window must still fit
// a small screen with the longest verdict above.
constexpr QSize kClientSize(298, 294);
constexpr QRect kVerdictRoom(16, 100, 266, 54);
constexpr QRect kJoinersRoom(16, 208, 266, 13);
constexpr int kJoinersListGap = 2;
constexpr int kJoinersListLines = 5;

// How much taller than its room a word-wrapped label must be to show its text whole.
int grownFor(const QLabel* label, const QRect& room)
{
    return std::max(0, label->heightForWidth(room.width()) - room.height());
}

QString gamePortHeldText()
{
    return QStringLiteral("Hosting has stopped and the router's mappings are gone, but the game still holds "
                          "port 6112: close the game to join games again; Brindock takes port 6112 once it "
                          "is free.");
}

// Puts `text` in `edit` where it differs, keeping the caret, the selection and the scrolling where its
// reader left them: the line and the place in it, as the lines change only in their time.
void replaceKeepingPlace(QTextEdit* edit, const QString& text)
{
    if (edit->toPlainText() == text)
        return;
    const QTextCursor before = edit->textCursor();
    const auto place = [&before](int position) {
        const QTextBlock block = before.document()->findBlock(position);
        return std::pair{block.blockNumber(), position - block.position()};
    };
    const auto [anchorLine, anchorColumn] = place(before.anchor());
    const auto [caretLine, caretColumn] = place(before.position());
    const int scrolled = edit->verticalScrollBar()->value();
    edit->setPlainText(text);
    QTextDocument* document = edit->document();
    const auto position = [document](int line, int column) {
        const QTextBlock block = document->findBlockByNumber(std::min(line, document->blockCount() - 1));
        return block.position() + std::clamp(column, 0, std::max(0, block.length() - 1));
    };
    QTextCursor after(document);
    after.setPosition(position(anchorLine, anchorColumn));
    after.setPosition(position(caretLine, caretColumn), QTextCursor::KeepAnchor);
    edit->setTextCursor(after);
    edit->verticalScrollBar()->setValue(scrolled);
}

// Stands in while there is no session. It is static because callers keep a reference to it, which
// a local object would leave dangling.
const HostStatus& noStatus()
{
    static const HostStatus none;
    return none;
}

} // namespace

HostWindow::HostWindow(TForm1& form, QWidget* parent) : QDialog(parent), m_form(form)
{
    brindock::setUpInfoWindow(this, "HostWindow", QStringLiteral("Host"), kClientSize,
                              brindock::TitleButtons::CloseBox);

    const QFont lineFont = windowFont(Face::Sans, 13);
    const QFont rowFont = windowFont(Face::Sans, 11);
    auto label = [this](const char* name, const QString& text, const QRect& geometry, const QFont& font) {
        return brindock::makeLabel(this, name, text, geometry, brindock::NamedColor::clBackground, font,
                                   brindock::NamedColor::clGradientInactiveCaption);
    };
    label("Label1", QStringLiteral("Host a game for players over the internet"), QRect(16, 8, 266, 16),
          lineFont);

    // A LED per step, drawn as the main window's, with the step's details as its hint.
    const auto status = [this]() -> const HostStatus& {
        const brindock::host::HostSession* session = m_form.hostSession();
        return session ? session->status() : noStatus();
    };
    auto row = [&](const char* ledName, const char* labelName, const QString& text, int y) {
        auto* led = new brindock::Led(this, brindock::host::stepColour(StepState::Waiting), true);
        led->setObjectName(QLatin1String(ledName));
        led->setGeometry(16, y + 2, 17, 9);
        label(labelName, text, QRect(40, y, 242, 13), rowFont);
        return led;
    };
    routerLed = row("routerLed", "Label2", QStringLiteral("Router found (PCP, NAT-PMP or UPnP)"), 32);
    mappingLed = row("mappingLed", "Label3", QStringLiteral("Game port 6112 opened (UDP and TCP)"), 48);
    publicLed = row("publicLed", "Label4", QStringLiteral("Public address seen from the internet"), 64);
    // The port: whether the game itself answers through it is the hairpin's to tell, under the verdict.
    verdictLed = row("verdictLed", "Label5", QStringLiteral("Port 6112 reachable from the internet"), 80);
    routerLed->setHintSource([status] {
        const HostStatus& s = status();
        return QStringLiteral("Router: %1, %2")
            .arg(s.gateway.isEmpty() ? QStringLiteral("not found yet") : s.gateway,
                 brindock::host::protocolName(s.protocol));
    });
    mappingLed->setHintSource([status] {
        const HostStatus& s = status();
        if (s.udp.text.isEmpty() && s.tcp.text.isEmpty())
            return QStringLiteral("UDP and TCP 6112: not mapped yet");
        return s.udp.text + QLatin1Char('\n') + s.tcp.text;
    });
    publicLed->setHintSource([status] {
        const HostStatus& s = status();
        return QStringLiteral("Router says %1, the internet sees %2")
            .arg(s.routerExternalAddress.isEmpty() ? QStringLiteral("nothing yet") : s.routerExternalAddress,
                 s.publicAddress.isEmpty() ? QStringLiteral("nothing yet") : s.publicAddress);
    });
    verdictLed->setHintSource([status] {
        const HostStatus& s = status();
        return s.hairpin.isEmpty() ? s.verdictText
                                   : s.verdictText + QStringLiteral(" (") + s.hairpin + QLatin1Char(')');
    });

    verdictText = label("verdictText", QString(), kVerdictRoom, rowFont);
    verdictText->setWordWrap(true);
    brindock::setColour(verdictText, QPalette::WindowText, brindock::NamedColor::clWindow);

    // What joiners type, read-only, with a Copy button that puts it on the clipboard.
    auto copyRow = [&](const char* labelName, const QString& text, const char* editName,
                       const char* buttonName, const QString& hint, int y) {
        label(labelName, text, QRect(16, y + 4, 68, 13), rowFont);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(editName));
        edit->setGeometry(88, y, 138, 21);
        edit->setReadOnly(true);
        auto* button = new QPushButton(QStringLiteral("Copy"), this);
        button->setObjectName(QLatin1String(buttonName));
        button->setGeometry(232, y, 58, 21);
        button->setToolTip(hint);
        brindock::bind(button, &QPushButton::clicked, this,
                       [edit] { QGuiApplication::clipboard()->setText(edit->text()); });
        return std::pair{edit, button};
    };
    std::tie(joinAddress, copyButton) =
        copyRow("Label6", QStringLiteral("Joiners type"), "joinAddress", "copyButton",
                QStringLiteral("Copy the address for the joiners"), 158);
    // The code reaches this machine through the link whatever the router's verdict.
    std::tie(joinCode, copyCodeButton) =
        copyRow("Label8", QStringLiteral("or the code"), "joinCode", "copyCodeButton",
                QStringLiteral("Copy the code for the joiners"), 182);
    joinersText = label("joinersText", QString(), kJoinersRoom, rowFont);
    joinersText->setWordWrap(true);
    // Read-only text, as the main window's console: a long path wraps (an IPv6 address anywhere in
    // it), Tab reaches the list and the arrow keys each line, which a screen reader reads out.
    joinersList = new QTextEdit(this);
    joinersList->setObjectName(QStringLiteral("joinersList"));
    joinersList->setAccessibleName(QStringLiteral("Joiners"));
    joinersList->setGeometry(kJoinersRoom.x(), kJoinersRoom.bottom() + 1 + kJoinersListGap,
                             kJoinersRoom.width(), 0);
    joinersList->setReadOnly(true);
    joinersList->setAcceptRichText(false);
    joinersList->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    joinersList->setTabChangesFocus(true);
    joinersList->setLineWrapMode(QTextEdit::WidgetWidth);
    joinersList->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Always there, so the lines' width does not change as the list comes to scroll.
    joinersList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    joinersList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    joinersList->setFont(rowFont);
    brindock::setColour(joinersList, QPalette::Base, brindock::NamedColor::clCream);
    brindock::setColour(joinersList, QPalette::Text, brindock::NamedColor::clBlack);
    joinersList->hide();
    joinersText->setBuddy(joinersList);

    QLabel* startHint = label("Label7",
                              QStringLiteral("Start the game after switching on: it reads its port when it "
                                             "starts. Then open a LAN game in it."),
                              QRect(16, 226, 266, 28), rowFont);
    startHint->setWordWrap(true);

    startButton = new QPushButton(QStringLiteral("Start game"), this);
    startButton->setObjectName(QStringLiteral("startButton"));
    startButton->setGeometry(16, 262, 90, 25);
    startButton->setToolTip(QStringLiteral("Start Warcraft 3 Game!"));
    stopButton = new QPushButton(QStringLiteral("Stop hosting"), this);
    stopButton->setObjectName(QStringLiteral("stopButton"));
    stopButton->setGeometry(200, 262, 90, 25);
    stopButton->setToolTip(QStringLiteral("Remove the router's mappings and join games again"));
    // Enter presses none of them: it must not end hosting by chance.
    for (QPushButton* button : {copyButton, copyCodeButton, startButton, stopButton}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
    }
    for (QWidget* widget : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (widget != joinersText && widget != joinersList && widget->y() >= kVerdictRoom.bottom())
            m_below.append({widget, widget->y()});
    }
    // Reads the joiners again for their time; it runs only while there are any.
    m_joinerClock = new QTimer(this);
    m_joinerClock->setObjectName(QStringLiteral("joinerClock"));
    m_joinerClock->setInterval(1000);

    using brindock::bind;
    bind(startButton, &QPushButton::clicked, this, [this] { m_form.startGameFrom(this); });
    bind(stopButton, &QPushButton::clicked, this, [this] { reject(); });
    bind(&m_form, &TForm1::hostStatusChanged, this, [this] { showStatus(); });
    bind(&m_form, &TForm1::hostModeChanged, this, [this] { showStatus(); });
    bind(&m_form, &TForm1::gamePortWaitChanged, this, [this] { showGamePortWait(); });
    bind(m_joinerClock, &QTimer::timeout, this, [this] { showJoiners(m_form.linkJoinersText()); });
    showStatus();
}

HostWindow::~HostWindow()
{
    // Clears the form's pointer so that it does not go on using a deleted window.
    m_form.setHostWindow(nullptr);
}

void HostWindow::reject()
{
    m_shownForGamePort = false;
    QDialog::reject();
    brindock::dispatch([this] { m_form.hostModeOff(); });
}

void HostWindow::showStatus()
{
    const brindock::host::HostSession* session = m_form.hostSession();
    const HostStatus& s = session ? session->status() : noStatus();
    routerLed->setBrushColor(brindock::host::stepColour(s.routerStep));
    mappingLed->setBrushColor(brindock::host::stepColour(s.mappingStep));
    publicLed->setBrushColor(brindock::host::stepColour(s.publicStep));
    verdictLed->setBrushColor(brindock::host::stepColour(s.verdictStep));
    QString text = s.verdictText;
    if (const QString hairpin = brindock::host::hairpinAdvice(s); !hairpin.isEmpty())
        text += QLatin1Char(' ') + hairpin;
    // The relay of --turn joins those the code finds no direct path for: where it stands.
    if (const QString relay = m_form.linkRelayText(); !relay.isEmpty() && !text.isEmpty())
        text += QStringLiteral(" The relay: %1.").arg(relay);
    const bool portHeld = !session && m_form.waitingForGamePort();
    if (m_form.hostStopping())
        text = QStringLiteral("Removing the router's mappings...");
    else if (portHeld)
        text = gamePortHeldText();
    else if (text.isEmpty() && session)
        text = QStringLiteral("Asking the router...");
    showVerdictText(text);
    joinAddress->setText(s.joinAddress);
    copyButton->setEnabled(!s.joinAddress.isEmpty());
    joinCode->setText(m_form.hostCode());
    copyCodeButton->setEnabled(!joinCode->text().isEmpty());
    showJoiners(m_form.linkJoinersText());
    // The game runs and hosting is over: neither button has anything to do.
    startButton->setEnabled(!portHeld);
    stopButton->setEnabled(!portHeld);
}

void HostWindow::showGamePortWait()
{
    if (m_form.waitingForGamePort() && !m_form.hosting() && !isVisible()) {
        m_shownForGamePort = true;
        setAttribute(Qt::WA_ShowWithoutActivating);
        show();
        setAttribute(Qt::WA_ShowWithoutActivating, false);
    } else if (!m_form.waitingForGamePort() && m_shownForGamePort) {
        m_shownForGamePort = false;
        hide();
    }
    showStatus();
}

void HostWindow::showVerdictText(const QString& text)
{
    verdictText->setText(text);
    fitTexts();
}

void HostWindow::showJoiners(const QStringList& lines)
{
    joinersText->setText(lines.isEmpty() ? QStringLiteral("Joiners: none yet")
                                         : QStringLiteral("Joiners (%1):").arg(lines.size()));
    replaceKeepingPlace(joinersList, lines.join(QLatin1Char('\n')));
    fitTexts();
    if (lines.isEmpty())
        m_joinerClock->stop();
    else if (!m_joinerClock->isActive())
        m_joinerClock->start();
}

int HostWindow::joinersListHeight() const
{
    const QTextDocument* shown = joinersList->document();
    if (shown->isEmpty())
        return 0;
    // Laid out apart at the width the list gives its lines, since the list's own layout follows its
    // size only once that is set.
    const int frame = joinersList->frameWidth();
    QTextDocument probe;
    probe.setDefaultFont(shown->defaultFont());
    probe.setDefaultTextOption(shown->defaultTextOption());
    probe.setDocumentMargin(shown->documentMargin());
    probe.setPlainText(shown->toPlainText());
    probe.setTextWidth(joinersList->width() - 2 * frame -
                       joinersList->verticalScrollBar()->sizeHint().width());
    const int most = kJoinersListLines * joinersList->fontMetrics().lineSpacing() +
                     static_cast<int>(std::ceil(2 * probe.documentMargin())) + 2 * frame;
    return std::min(most, static_cast<int>(std::ceil(probe.size().height())) + 2 * frame);
}

void HostWindow::fitTexts()
{
    const int verdictGrown = grownFor(verdictText, kVerdictRoom);
    const int joinersGrown = grownFor(joinersText, kJoinersRoom);
    const int listHeight = joinersListHeight();
    const int listGrown = listHeight > 0 ? listHeight + kJoinersListGap : 0;
    verdictText->resize(kVerdictRoom.width(), kVerdictRoom.height() + verdictGrown);
    const QRect heading = kJoinersRoom.translated(0, verdictGrown).adjusted(0, 0, 0, joinersGrown);
    joinersText->setGeometry(heading);
    if (listHeight > 0)
        joinersList->setGeometry(heading.x(), heading.bottom() + 1 + kJoinersListGap, heading.width(),
                                 listHeight);
    joinersList->setVisible(listHeight > 0);
    for (const Below& below : m_below)
        below.widget->move(below.widget->x(),
                           below.y + verdictGrown +
                               (below.y > kJoinersRoom.bottom() ? joinersGrown + listGrown : 0));
    const QSize size = kClientSize + QSize(0, verdictGrown + joinersGrown + listGrown);
    if (size != this->size())
        setFixedSize(size);
}
