#pragma once

class QWidget;

namespace brindock
{

// Makes the error report show its Dialog style reports in message boxes: a critical box titled with
// the program's name, with one Ok button. Call once the widget application exists; calling it again
// changes nothing.
void installErrorBoxes();

// The window that owns the boxes, so that a box stays in front of it, also when the box opened before
// the window was shown (a failure at start); none, or a window being destroyed, leaves them on their
// own. The boxes do not keep the window alive.
void setErrorBoxOwner(QWidget* window);

} // namespace brindock
