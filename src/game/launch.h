#pragma once

#include "base/app_options.h"

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace brindock
{

// The file on this machine that a path box text names, when it is an existing file (a folder does
// not count). Off Windows, a drive path is looked up in the Wine prefix; any other path is taken as a
// path of this machine, relative ones from the current working directory. The result is absolute.
std::optional<QString> existingGameFile(const QString& path, const QString& winePrefix);

// True when the name ends in ".exe", in any case.
bool isWindowsExecutable(const QString& path);

// How Wine is asked to start a program: one argument, never parsed by a shell. Not on Windows.
struct WineStart {
    QString program;          // the Wine command, found on PATH unless given as a path
    QStringList arguments;    // the program's path
    QString workingDirectory; // the program's folder
    QString winePrefix;
};

// The Wine start of a game file. `path` is the path box text and `localFile` what
// existingGameFile() made of it: a drive path goes to Wine as it stands, so that the game sees the
// path of its settings; a path of this machine goes as an absolute path.
WineStart wineStartFor(const QString& path, const QString& localFile, const AppOptions& options);

// Starts the game file that `path` names and `localFile` is, without waiting for it: on Windows
// through the shell, in the game's folder; elsewhere a program with Wine, detached from this process so that
// it outlives it, and any other file as the desktop opens it. Throws brindock::Error when Wine cannot be run.
void startGameFile(const QString& path, const QString& localFile, const AppOptions& options, QWidget* owner);

} // namespace brindock
