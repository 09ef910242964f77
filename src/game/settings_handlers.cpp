// The game's settings: path, player name and network port, in the registry the game reads.
#include "base/error_report.h"
#include "base/ports.h"
#include "game/registry/game_registry.h"
#include "game/registry/registry_access.h"
#include "mainwin/lccore.h"

namespace
{

const QString kGameKey = QStringLiteral("\\Software\\Blizzard Entertainment\\Warcraft III");
const QString kStringKey = QStringLiteral("\\Software\\Blizzard Entertainment\\Warcraft III\\String");
const QString kGameplayKey = QStringLiteral("\\Software\\Blizzard Entertainment\\Warcraft III\\Gameplay");

// The game's network port while the program runs, and after it.
constexpr int kPortWhileRunning = brindock::kSearchPort;
constexpr int kPortAfter = brindock::kGamePort;

// Longest wait at the end for a change still on its way through a running wineserver.
constexpr int kEndWaitMs = 15000;

void writeNetPort(brindock::reg::Backend& registry, int port)
{
    brindock::RegistryAccess reg(registry);
    if (!reg.OpenKey(kGameplayKey))
        return;
    reg.WriteInteger(QStringLiteral("netgameport"), port);
    reg.CloseKey();
}

} // namespace

brindock::GameRegistry& TForm1::gameRegistryStore()
{
    if (!m_gameRegistry) {
        m_gameRegistry =
            std::make_unique<brindock::GameRegistry>(m_options.winePrefix, m_options.wineCommand);
        // A change handed to a running wineserver fails after its handler has returned: it is
        // reported as a failed write is.
        m_gameRegistry->onWriteFailed(this, [](const QString& name) {
            brindock::ErrorReport::show(QStringLiteral("Failed to set data for '%1'").arg(name));
        });
        // The steps go on as with no registry at all; the player is told why once.
        m_gameRegistry->onFileUnusable([](const QString& message) { brindock::ErrorReport::show(message); });
    }
    return *m_gameRegistry;
}

brindock::reg::Backend& TForm1::gameRegistry()
{
    return gameRegistryStore().backend();
}

void TForm1::stepGamePath()
{
    brindock::RegistryAccess reg(gameRegistry());
    if (!reg.OpenKey(kGameKey))
        return;
    QString path = reg.ReadString(QStringLiteral("ProgramX"));
    if (path.isEmpty())
        path = reg.ReadString(QStringLiteral("Installpath"));
    wc3path->setText(path);
    reg.CloseKey();
}

void TForm1::stepPlayerName()
{
    brindock::RegistryAccess reg(gameRegistry());
    if (!reg.OpenKey(kStringKey))
        return;
    // A name that differs from the box's text runs wc3nameChange at once, which writes it back.
    wc3name->setText(reg.ReadString(QStringLiteral("userlocal")));
    reg.CloseKey();
}

void TForm1::stepNetPortStart()
{
    writeNetPort(gameRegistry(), kPortWhileRunning);
}

void TForm1::stepNetPortHosting()
{
    writeNetPort(gameRegistry(), kPortAfter);
}

void TForm1::FormDestroy()
{
    // The router's mappings go first: after this nothing is left to remove them.
    endHostModeNow();
    writeNetPort(gameRegistry(), kPortAfter);
    // The program ends after this: a change that went to a running wineserver must arrive first.
    gameRegistryStore().finishWrites(kEndWaitMs);
}

void TForm1::wc3nameChange()
{
    brindock::RegistryAccess reg(gameRegistry());
    if (!reg.OpenKey(kStringKey))
        return;
    reg.WriteString(QStringLiteral("userlocal"), wc3name->text());
    reg.CloseKey();
}
