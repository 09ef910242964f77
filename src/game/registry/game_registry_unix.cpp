/*
 * Implements GameRegistry for a Wine prefix by forwarding to the one WineRegistry held in Private.
 * Values are written through backend(), and a failure that comes after the write has returned
 * arrives through the server writer's signal. A handler hears only what is signalled after it was
 * connected, so it belongs before the first write.
 */
#include "game/registry/game_registry.h"
#include "game/registry/wine_registry.h"
#include "game/registry/wine_server_writer.h"

namespace brindock
{

struct GameRegistry::Private {
    Private(const QString& winePrefix, const QString& wineCommand) : registry(winePrefix, wineCommand) {}
    winereg::WineRegistry registry;
};

GameRegistry::GameRegistry(const QString& winePrefix, const QString& wineCommand)
    : d(std::make_unique<Private>(winePrefix, wineCommand))
{
}

GameRegistry::~GameRegistry() = default;

// The reference is valid only as long as this GameRegistry lives.
reg::Backend& GameRegistry::backend()
{
    return d->registry;
}

bool GameRegistry::finishWrites(int timeoutMs)
{
    return d->registry.waitUntilDone(timeoutMs);
}

void GameRegistry::onWriteFailed(QObject* context, std::function<void(const QString&, const QString&)> report)
{
    // Qt drops the connection when context is destroyed. One signal may carry several names, which
    // are reported one by one with the same reason.
    QObject::connect(&d->registry.serverWriter(), &winereg::ServerWriter::failed, context,
                     [report](const QStringList& names, const QString& why) {
                         for (const QString& name : names)
                             report(name, why);
                     });
}

void GameRegistry::onFileUnusable(std::function<void(const QString&)> report)
{
    d->registry.setUnusableFileReport(std::move(report));
}

void GameRegistry::onNotice(std::function<void(const QString&)> report)
{
    d->registry.setNoticeReport(std::move(report));
}

QString GameRegistry::problem() const
{
    return d->registry.problem();
}

} // namespace brindock
