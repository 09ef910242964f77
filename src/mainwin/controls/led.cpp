/*
 * Draws a coloured rectangle that repaints when its colour changes and refreshes its tooltip on
 * demand.
 */
#include "mainwin/controls/led.h"

#include <QEvent>
#include <QPainter>

namespace brindock
{

Led::Led(QWidget* parent, NamedColor brush, bool outline)
    : QWidget(parent), m_brush(brush), m_outline(outline)
{
}

void Led::setBrushColor(NamedColor color)
{
    if (color == m_brush)
        return;
    m_brush = color;
    update();
}

bool Led::event(QEvent* event)
{
    // The text must be set before the base handler runs, because that is what shows the tooltip.
    if (event->type() == QEvent::ToolTip && m_hintSource)
        setToolTip(m_hintSource());
    return QWidget::event(event);
}

void Led::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_outline ? QPen(Qt::black, 1) : Qt::NoPen);
    painter.setBrush(toQColor(m_brush));
    // A 1-pixel outline reaches one pixel past the rectangle's size, so a 10-pixel widget draws 9
    // to keep its right and bottom edges visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

} // namespace brindock
