#pragma once

#include <QStringList>

namespace brindock
{

// The command line's arguments after the program name, read before the application object exists
// (the options decide how it is made). On Windows they come from the wide command line, so that a
// server name or path outside the system's ANSI code page arrives whole.
QStringList programArguments(int argc, char** argv);

// The program's file name as it was started (brindock, brindock-cli.exe), for the usage lines.
QString programName(int argc, char** argv);

} // namespace brindock
