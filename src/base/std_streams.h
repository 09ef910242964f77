#pragma once

#include <QString>

namespace brindock
{

enum class StdStream { Out, Err };

// Writes the text to stdout or stderr at once: UTF-8 to a pipe or file, the characters themselves to
// a Windows console whatever its code page.
void writeStd(StdStream stream, const QString& text);

// Writes one line: the text and a line end.
inline void writeStdLine(StdStream stream, const QString& line)
{
    writeStd(stream, line + QLatin1Char('\n'));
}

// Lets a program with nothing to write to reach the console it was started from: a Windows program
// of the window kind gets no standard handles from a console, so it attaches to its parent's console
// for those it lacks. Handles that are there (a pipe, a file) stay as they are. Nothing to do on Unix.
void attachStdStreamsToParentConsole();

} // namespace brindock
