#pragma once

#include "game/registry_backend.h"

#include <QString>
#include <memory>

namespace brindock
{

// The registry the game reads: the Win32 registry on Windows; elsewhere that of the Wine prefix the
// game runs in.
std::unique_ptr<reg::Backend> makeGameRegistry(const QString& winePrefix, const QString& wineCommand);

// Lets changes still on their way to the registry finish, at most `timeoutMs`, running the event
// loop meanwhile; true when nothing is left. For the program's end.
bool finishRegistryWrites(reg::Backend& backend, int timeoutMs);

} // namespace brindock
