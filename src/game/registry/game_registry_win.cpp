#include "game/registry/game_registry.h"
#include "game/registry/win32_registry.h"

namespace brindock
{

struct GameRegistry::Private {
    reg::Win32Registry registry;
};

GameRegistry::GameRegistry(const QString&, const QString&) : d(std::make_unique<Private>()) {}

GameRegistry::~GameRegistry() = default;

reg::Backend& GameRegistry::backend()
{
    return d->registry;
}

// A Win32 registry write is done when it returns.
bool GameRegistry::finishWrites(int)
{
    return true;
}

// Nor does one fail later.
void GameRegistry::onWriteFailed(QObject*, std::function<void(const QString&, const QString&)>) {}

// The Win32 registry is no file of ours to find unusable.
void GameRegistry::onFileUnusable(std::function<void(const QString&)>) {}

// Nor is there anything about it to tell.
void GameRegistry::onNotice(std::function<void(const QString&)>) {}

QString GameRegistry::problem() const
{
    return QString();
}

} // namespace brindock
