/*
 * Emits OnClick for a left release inside the picture; dragging out cancels it.
 */
#include "mainwin/controls/timage.h"

#include <QMouseEvent>

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit OnClick();
    QLabel::mouseReleaseEvent(event);
}
