#include "game/launch.h"

#include "app/error.h"
#include "game/wine_paths.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

namespace brindock
{
namespace
{

#ifndef Q_OS_WIN
// The Wine program to run: a command with a folder in it names that file, a bare name is looked
// for on PATH.
QString findWineProgram(const QString& command)
{
    if (command.contains(QLatin1Char('/'))) {
        const QFileInfo file(command);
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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), start.winePrefix);
    process.setProcessEnvironment(environment);
    // Wine's background processes keep the first program's output open for as long as they live:
    // tied to this program's output they would hold it (and any pipe reading it) after the game ends.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
        throw Error(
            QStringLiteral("Could not start the game with the Wine command \"%1\".").arg(start.program));
}
#endif

} // namespace

std::optional<QString> existingGameFile(const QString& path, const QString& winePrefix)
{
    if (path.isEmpty())
        return std::nullopt;
    QString local = path;
#ifndef Q_OS_WIN
    if (isWindowsDrivePath(path)) {
        const auto found = unixPathForWindowsPath(path, winePrefix);
        if (!found)
            return std::nullopt;
        local = *found;
    }
#else
    Q_UNUSED(winePrefix);
#endif
    const QFileInfo file(QDir::current(), local);
    if (!file.isFile())
        return std::nullopt;
    return file.absoluteFilePath();
}

bool isWindowsExecutable(const QString& path)
{
    return path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

WineStart wineStartFor(const QString& path, const QString& localFile, const AppOptions& options)
{
    WineStart start;
#ifndef Q_OS_WIN
    start.program = findWineProgram(options.wineCommand);
#endif
    start.arguments = {isWindowsDrivePath(path) ? path : localFile};
    start.workingDirectory = QFileInfo(localFile).absolutePath();
    start.winePrefix = options.winePrefix;
    return start;
}

void startGameFile(const QString& path, const QString& localFile, const AppOptions& options, QWidget* owner)
{
#ifdef Q_OS_WIN
    Q_UNUSED(localFile);
    Q_UNUSED(options);
    // The whole path, in wide characters: no buffer of a fixed size, no code page in between.
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    HWND window = owner ? reinterpret_cast<HWND>(owner->window()->winId()) : nullptr;
    ShellExecuteW(window, L"open", file.c_str(), nullptr, nullptr, SW_SHOW);
#else
    Q_UNUSED(owner);
    if (!isWindowsExecutable(path)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(localFile));
        return;
    }
    const WineStart start = wineStartFor(path, localFile, options);
    if (start.program.isEmpty())
        throw Error(QStringLiteral("Could not start the game: the Wine command \"%1\" was not found. "
                                   "Install Wine or name its command with --wine.")
                        .arg(options.wineCommand));
    startWithWine(start);
#endif
}

} // namespace brindock
