#include "game/launch.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWidget>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace brindock
{

std::optional<QString> existingGameFile(const QString& path, const QString&)
{
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo file(QDir::current(), path);
    if (!file.isFile())
        return std::nullopt;
    return file.absoluteFilePath();
}

void startGameFile(const QString&, const QString& localFile, const AppOptions&, QWidget* owner)
{
    // The whole path, in wide characters: no buffer of a fixed size, no code page in between. The
    // game's own folder is its working folder, as when it is started from its shortcut: it finds
    // its files from there.
    const std::wstring file = QDir::toNativeSeparators(localFile).toStdWString();
    const std::wstring folder = QDir::toNativeSeparators(QFileInfo(localFile).absolutePath()).toStdWString();
    // A window handle only where windows are the system's (not offscreen).
    const bool nativeWindows = QGuiApplication::platformName() == QLatin1String("windows");
    HWND window = owner && nativeWindows ? reinterpret_cast<HWND>(owner->window()->winId()) : nullptr;
    ShellExecuteW(window, L"open", file.c_str(), nullptr, folder.c_str(), SW_SHOW);
}

} // namespace brindock
