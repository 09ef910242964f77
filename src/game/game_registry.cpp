/*
 * Picks the registry store for the platform at compile time, Win32 or Wine, and hands it out as a
 * general backend. The other functions deal with what only the Wine store has: writes still
 * pending, failures that arrive late and an unusable file. They find that store by dynamic_cast,
 * so a different backend passes through them untouched.
 */
#include "game/game_registry.h"

#ifdef Q_OS_WIN
#include "game/win32_registry.h"
#else
#include "game/wine_registry.h"
#include "game/wine_server_writer.h"
#endif

namespace brindock
{

std::unique_ptr<reg::Backend> makeGameRegistry([[maybe_unused]] const QString& winePrefix,
                                               [[maybe_unused]] const QString& wineCommand)
{
#ifdef Q_OS_WIN
    return std::make_unique<reg::Win32Registry>();
#else
    return std::make_unique<winereg::WineRegistry>(winePrefix, wineCommand);
#endif
}

bool finishRegistryWrites([[maybe_unused]] reg::Backend& backend, [[maybe_unused]] int timeoutMs)
{
#ifdef Q_OS_WIN
    return true;
#else
    auto* wine = dynamic_cast<winereg::WineRegistry*>(&backend);
    // A backend that is not a WineRegistry has nothing to wait for here and counts as finished.
    return !wine || wine->waitUntilDone(timeoutMs);
#endif
}

void onRegistryWriteFailed([[maybe_unused]] reg::Backend& backend, [[maybe_unused]] QObject* context,
                           [[maybe_unused]] std::function<void(const QString&)> report)
{
#ifndef Q_OS_WIN
    if (auto* wine = dynamic_cast<winereg::WineRegistry*>(&backend)) {
        // The lambda keeps its own copy of report because it runs after this function has
        // returned.
        QObject::connect(&wine->serverWriter(), &winereg::ServerWriter::failed, context,
                         [report](const QStringList& names) {
                             for (const QString& name : names)
                                 report(name);
                         });
    }
#endif
}

void onRegistryFileUnusable([[maybe_unused]] reg::Backend& backend,
                            [[maybe_unused]] std::function<void(const QString&)> report)
{
#ifndef Q_OS_WIN
    if (auto* wine = dynamic_cast<winereg::WineRegistry*>(&backend))
        wine->setUnusableFileReport(std::move(report));
#endif
}

} // namespace brindock
