#pragma once

#include <QString>

namespace brindock
{

enum class StdStream { Out, Err };

// Writes the text to stdout or stderr: UTF-8 to a pipe or file, the characters themselves to a
// Windows console whatever its code page. At once and waiting for the stream, unless the streams
// have been made not to block (below).
void writeStd(StdStream stream, const QString& text);

// Writes one line: the text and a line end.
inline void writeStdLine(StdStream stream, const QString& line)
{
    writeStd(stream, line + QLatin1Char('\n'));
}

// While one of these lives, writeStd never waits for a stream: a paused terminal, a stalled SSH
// session or a pipe nobody reads must not stop the program. What a stream does not take at once
// waits, bounded (base/output_queue.h), and goes out as the stream takes it: on Unix when the event
// loop sees the stream writable again (its own non-blocking handle of the stream, or the shared one
// made non-blocking for each write alone where none of its own can be had), on Windows from a
// thread of its own that does nothing but write (a console or a pipe offers the loop no way to wait
// for room). A stream whose reader has gone (a closed pipe) takes nothing more, and ends nothing.
// Made once, after the application object; when it goes, what still waits gets `finishMs` to go out.
class StdStreamsWithoutBlocking
{
public:
    explicit StdStreamsWithoutBlocking(int finishMs = 1000);
    ~StdStreamsWithoutBlocking();
    StdStreamsWithoutBlocking(const StdStreamsWithoutBlocking&) = delete;
    StdStreamsWithoutBlocking& operator=(const StdStreamsWithoutBlocking&) = delete;

private:
    int m_finishMs;
};

// Lets a program with nothing to write to reach the console it was started from: a Windows program
// of the window kind gets no standard handles from a console, so it attaches to its parent's console
// for those it lacks. Handles that are there (a pipe, a file) stay as they are. Nothing to do on Unix.
void attachStdStreamsToParentConsole();

// Gives each of the descriptors 0, 1 and 2 that is closed (a start with `1>&-`) the null device, so
// that nothing the program opens later (Qt's wake-up descriptor, a socket) takes its number and gets
// the console lines or is read as commands. The first thing main() does, before anything opens a
// descriptor. Nothing to do on Windows: the standard handles are not numbers another object can get.
void fillClosedStdStreams();

} // namespace brindock
