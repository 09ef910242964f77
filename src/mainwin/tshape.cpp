/*
 * Paints a rectangle in one brush colour, repainted only when that colour changes, with a tooltip
 * text fetched just before it shows.
 */
#include "mainwin/tshape.h"

#include <QEvent>
#include <QPainter>

TShape::TShape(QWidget* parent, TColor brush, bool outline)
    : QWidget(parent), m_brush(brush), m_outline(outline)
{
}

void TShape::setBrushColor(TColor color)
{
    if (color == m_brush)
        return;
    m_brush = color;
    update();
}

bool TShape::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && m_hintSource)
        setToolTip(m_hintSource());
    return QWidget::event(event);
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_outline ? QPen(Qt::black, 1) : Qt::NoPen);
    painter.setBrush(toQColor(m_brush));
    // The outline adds a pixel at the right and bottom, so the rectangle is one smaller each way.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
