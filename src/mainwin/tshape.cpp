#include "mainwin/tshape.h"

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

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_outline ? QPen(Qt::black, 1) : Qt::NoPen);
    painter.setBrush(toQColor(m_brush));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
