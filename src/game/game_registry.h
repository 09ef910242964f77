#pragma once

#include "game/registry_backend.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace brindock
{

// The registry the game reads: the Win32 registry on Windows; elsewhere that of the Wine prefix the
// game runs in.
std::unique_ptr<reg::Backend> makeGameRegistry(const QString& winePrefix, const QString& wineCommand);

// Lets changes still on their way to the registry finish, at most `timeoutMs`, running the event
// loop meanwhile; true when nothing is left. For the program's end.
bool finishRegistryWrites(reg::Backend& backend, int timeoutMs);

// Calls `report` with the name of each value whose change failed after its write had returned (a
// change handed to a running wineserver), as long as `context` lives.
void onRegistryWriteFailed(reg::Backend& backend, QObject* context,
                           std::function<void(const QString&)> report);

// Calls `report` once, with a message for the player, when the file the registry is kept in turns out
// to be unusable (a Wine prefix's user.reg that cannot be read, or that wineserver would refuse).
void onRegistryFileUnusable(reg::Backend& backend, std::function<void(const QString&)> report);

} // namespace brindock
