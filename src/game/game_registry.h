#pragma once

#include "game/registry_backend.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace brindock
{

// The registry the game reads: the Win32 registry on Windows; elsewhere that of the Wine prefix the
// game runs in (where the Wine options name it).
class GameRegistry
{
public:
    GameRegistry(const QString& winePrefix, const QString& wineCommand);
    ~GameRegistry();

    reg::Backend& backend();

    // Lets changes still on their way to the registry finish, at most `timeoutMs`, running the
    // event loop meanwhile; true when nothing is left. For the program's end.
    bool finishWrites(int timeoutMs);

    // Calls `report` with the name of each value whose change failed after its write had returned
    // (a change handed to a running wineserver), as long as `context` lives.
    void onWriteFailed(QObject* context, std::function<void(const QString&)> report);

    // Calls `report` once, with a message for the player, when the file the registry is kept in
    // turns out to be unusable (a Wine prefix's user.reg that cannot be read, or that wineserver
    // would refuse).
    void onFileUnusable(std::function<void(const QString&)> report);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace brindock
