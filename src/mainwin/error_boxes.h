#pragma once

namespace brindock
{

// Makes the error report show its Dialog style reports in message boxes: a critical box titled with
// the program's name, with one Ok button. Call once the widget application exists; calling it again
// changes nothing.
void installErrorBoxes();

} // namespace brindock
