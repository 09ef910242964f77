#include "mainwin/controls/counter_edit.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimerEvent>
#include <algorithm>

namespace brindock
{

namespace
{
// The gap a line edit leaves between its frame and its text, left and right.
constexpr int kHorizontalMargin = 2;
} // namespace

CounterEdit::CounterEdit(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setBackgroundRole(QPalette::Base);
    setAttribute(Qt::WA_MacShowFocusRect);
}

QString CounterEdit::text() const
{
    if (!m_textLaidOut) {
        m_text = m_format(m_value);
        m_textLaidOut = true;
    }
    return m_text;
}

void CounterEdit::setText(const QString& text)
{
    m_format = nullptr;
    m_textLaidOut = true;
    if (text == m_text)
        return;
    m_text = text;
    scheduleRepaint();
}

void CounterEdit::setValue(double value, Format format)
{
    if (format == m_format && value == m_value)
        return;
    m_value = value;
    m_format = format;
    m_textLaidOut = false;
    // Drawn again even where the new value comes out as the text shown: laying it out to see would
    // cost what waiting saves, and the box is drawn no more than every kRepaintInterval ms anyway.
    scheduleRepaint();
}

void CounterEdit::scheduleRepaint()
{
    // A hidden box is drawn in full when it is shown; one already due to be drawn shows the newest text.
    if (!isVisible() || m_paintDue || m_repaintTimer.isActive())
        return;
    const qint64 since = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : kRepaintInterval;
    if (since >= kRepaintInterval)
        paintSoon();
    else
        m_repaintTimer.start(static_cast<int>(kRepaintInterval - since), Qt::PreciseTimer, this);
}

void CounterEdit::paintSoon()
{
    m_paintDue = true;
    update();
}

void CounterEdit::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_repaintTimer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_repaintTimer.stop();
    paintSoon();
}

void CounterEdit::paintEvent(QPaintEvent*)
{
    m_paintDue = false;
    m_sinceLastPaint.start();
    const QString shown = text();
    QPainter painter(this);
    QStyleOptionFrame panel;
    panel.initFrom(this);
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken | QStyle::State_ReadOnly;
    panel.features = QStyleOptionFrame::None;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);

    // Placed as a line edit places its text: centred in height, and a text too long for the box is
    // scrolled to its end, where a line edit leaves its cursor after the text is set.
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    const QFontMetrics metrics = fontMetrics();
    const int lineHeight = std::max(metrics.boundingRect(shown).height(), metrics.height());
    const QRect line(contents.x() + kHorizontalMargin,
                     contents.y() + (contents.height() - lineHeight + 1) / 2,
                     contents.width() - 2 * kHorizontalMargin, lineHeight);
    const int textWidth = metrics.horizontalAdvance(shown);
    const int widthUsed =
        textWidth + 1 + std::max(0, -metrics.minLeftBearing()) + std::max(0, -metrics.minRightBearing());
    const int scroll = widthUsed <= line.width() ? 0 : textWidth - line.width() + 1;
    painter.setClipRect(contents);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(QPoint(line.x() - scroll, line.y() + metrics.ascent()), shown);
}

void CounterEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copyText();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CounterEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // Shown without a loop of its own, so relaying goes on while it is open.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(tr("&Copy"), this, &CounterEdit::copyText);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(!text().isEmpty());
    menu->popup(event->globalPos());
}

void CounterEdit::copyText() const
{
    if (const QString copied = text(); !copied.isEmpty())
        QGuiApplication::clipboard()->setText(copied);
}

void CounterEdit::focusInEvent(QFocusEvent* event)
{
    update();
    QWidget::focusInEvent(event);
}

void CounterEdit::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

} // namespace brindock
