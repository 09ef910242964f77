/*
 * Judges by the name alone, so "WAR3.EXE" passes without a disk access.
 */
#include "game/launch.h"

namespace brindock
{

bool isWindowsExecutable(const QString& path)
{
    return path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

} // namespace brindock
