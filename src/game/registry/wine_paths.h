#pragma once

#include <QString>
#include <optional>

namespace brindock
{

// True for a path that starts with a drive letter, a colon and a separator ("C:\Games\war3.exe"), as
// the game's settings store it.
bool isWindowsDrivePath(const QString& path);

// Where Wine finds a drive path of the given prefix on this machine: the drive through the prefix's
// dosdevices/<letter>: link, then each part of the path, first as spelt and else by a scan of the
// folder that ignores case, as Wine looks names up. Empty when the drive or any part is missing.
std::optional<QString> unixPathForWindowsPath(const QString& windowsPath, const QString& winePrefix);

} // namespace brindock
