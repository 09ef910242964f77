#pragma once

class QLineEdit;

namespace brindock
{

// Lets the user make the box's text at most `maxTyped` characters long by typing, pasting, dropping
// or composing; an insertion that does not fit is cut to the room left, as a maximum length would.
// Unlike QLineEdit::setMaxLength, text the program sets is never cut, so a longer stored name is
// shown whole, and deleting from it stays possible.
void limitTyping(QLineEdit* edit, int maxTyped);

} // namespace brindock
