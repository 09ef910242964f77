#pragma once

#include <QString>

namespace brindock
{

// The text with every control character written out, so that it prints as one line and cannot steer
// a terminal: "\n", "\r", "\t" and "\\" for those four, "\xHH" for the other C0 and C1 controls and
// DEL, "\uHHHH" for the Unicode line and paragraph separators. Everything else stays as it is. For
// text that came from outside (a game name from the network, a typed address) on its way to a
// terminal or a one-line report.
QString escapeControls(const QString& text);

// The same for text that has been through escapeControls already and may have been put together
// with more: control characters escaped as there, a backslash left as it is, so that what was
// escaped once shows once (a router's "a\nb" in the hosting side's lines stays "a\nb").
QString escapeControlsLeft(const QString& text);

} // namespace brindock
