#pragma once

#include "game/registry/registry_backend.h"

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
    // (a change handed to a running wineserver), and why, as long as `context` lives.
    void onWriteFailed(QObject* context, std::function<void(const QString& name, const QString& why)> report);

    // Calls `report` once, with a message for the player, when the file the registry is kept in
    // turns out to be unusable (a Wine prefix's user.reg that cannot be read, or that wineserver
    // would refuse).
    void onFileUnusable(std::function<void(const QString&)> report);

    // Calls `report` once for each thing about the store the player should know that is no error (a
    // Wine prefix that does not exist yet, a user.reg that was read-only), with a line for the
    // console.
    void onNotice(std::function<void(const QString&)> report);

    // What stands in the way of the game's settings now, in words for the player; empty when
    // nothing does.
    QString problem() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace brindock
