/*
 * Finds the game's file on this system and starts it, a Windows executable through Wine and any
 * other file through the desktop's own handler. startGameFile takes both the path as given and its
 * local file, and wineStartFor builds the Wine command from them. A Wine program that was not
 * found travels as an empty name, which becomes an Error before any process is started.
 */
#include "base/error.h"
#include "game/launch.h"
#include "game/registry/wine_paths.h"
#include "game/registry/wine_process.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace brindock
{
namespace
{

// The Wine program to run: a command with a folder in it names that file, a bare name is looked
// for on PATH.
QString findWineProgram(const QString& command)
{
    if (command.contains(QLatin1Char('/'))) {
        const QFileInfo file(command);
        // Made absolute because the process starts in the game's folder, where "tools/wine" would
        // no longer lead to the same file.
        return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
    }
    return command.isEmpty() ? QString() : QStandardPaths::findExecutable(command);
}

void startWithWine(const WineStart& start)
{
    QProcess process;
    process.setProgram(start.program);
    process.setArguments(start.arguments);
    process.setWorkingDirectory(start.workingDirectory);
    winereg::setUpWineProcess(process, start.winePrefix);
    if (!process.startDetached())
        throw Error(
            QStringLiteral("Could not start the game with the Wine command \"%1\".").arg(start.program));
}

} // namespace

std::optional<QString> existingGameFile(const QString& path, const QString& winePrefix)
{
    if (path.isEmpty())
        return std::nullopt;
    QString local = path;
    // With the prefix /p, "C:\war3.exe" is looked for as /p/dosdevices/c:/war3.exe.
    if (isWindowsDrivePath(path)) {
        const auto found = unixPathForWindowsPath(path, winePrefix);
        if (!found)
            return std::nullopt;
        local = *found;
    }
    // A relative path counts from the current folder; an absolute one ignores it.
    const QFileInfo file(QDir::current(), local);
    if (!file.isFile())
        return std::nullopt;
    return file.absoluteFilePath();
}

WineStart wineStartFor(const QString& path, const QString& localFile, const AppOptions& options)
{
    WineStart start;
    start.program = findWineProgram(options.wineCommand);
    // Wine resolves a drive path within the prefix itself, so it is passed on unchanged.
    start.arguments = {isWindowsDrivePath(path) ? path : localFile};
    start.workingDirectory = QFileInfo(localFile).absolutePath();
    start.winePrefix = options.winePrefix;
    return start;
}

void startGameFile(const QString& path, const QString& localFile, const AppOptions& options, QWidget*)
{
    if (!isWindowsExecutable(path)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(localFile));
        return;
    }
    const WineStart start = wineStartFor(path, localFile, options);
    // Checked here because the message needs the command as given; start.program is empty by now.
    if (start.program.isEmpty())
        throw Error(QStringLiteral("Could not start the game: the Wine command \"%1\" was not found. "
                                   "Install Wine or name its command with --wine.")
                        .arg(options.wineCommand));
    startWithWine(start);
}

} // namespace brindock
