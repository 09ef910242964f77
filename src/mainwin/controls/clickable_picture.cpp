/*
 * Emits OnClick when the left button is released inside the picture; dragging off it before
 * release cancels the click.
 */
#include "mainwin/controls/clickable_picture.h"

#include <QMouseEvent>

namespace brindock
{

void ClickablePicture::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit OnClick();
    QLabel::mouseReleaseEvent(event);
}

} // namespace brindock
