// The game's settings: path, player name and network port, in the registry the game reads.
#include "base/error_report.h"
#include "base/ports.h"
#include "base/std_streams.h"
#include "game/registry/game_registry.h"
#include "game/registry/registry_access.h"
#include "mainwin/lccore.h"
#include "sockets/socket_error.h"

namespace
{

const QString kGameKey = QStringLiteral("\\Software\\Blizzard Entertainment\\Warcraft III");
const QString kStringKey = QStringLiteral("\\Software\\Blizzard Entertainment\\Warcraft III\\String");
const QString kGameplayKey = QStringLiteral("\\Software\\Blizzard Entertainment\\Warcraft III\\Gameplay");

// The game's network port while the program runs, and after it.
constexpr int kPortWhileRunning = brindock::kSearchPort;
constexpr int kPortAfter = brindock::kGamePort;

// Longest wait at the end for a change still on its way through a running wineserver, and how long
// before the player is told that it may not arrive.
constexpr int kEndWaitMs = 15000;
constexpr int kEndWaitToldAfterMs = 2000;

// The command that puts the port setting back by hand, for a Unix shell.
QString portBackCommand(const brindock::AppOptions& options)
{
    const auto quoted = [](QString text) {
        return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("'\\''")) +
               QLatin1Char('\'');
    };
    return QStringLiteral("WINEPREFIX=%1 %2 reg add 'HKCU%3' /v netgameport /t REG_DWORD /d %4 /f")
        .arg(quoted(options.winePrefix), quoted(options.wineCommand), kGameplayKey)
        .arg(kPortAfter);
}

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
        m_gameRegistry->onWriteFailed(this, [](const QString& name, const QString& why) {
            brindock::ErrorReport::show(QStringLiteral("Failed to set data for '%1': %2").arg(name, why));
        });
        // The steps go on as with no registry at all; the player is told why once.
        m_gameRegistry->onFileUnusable([](const QString& message) { brindock::ErrorReport::show(message); });
        m_gameRegistry->onNotice([this](const QString& line) { addConsoleLine(line); });
    }
    return *m_gameRegistry;
}

QString TForm1::gameSettingsText() const
{
    const QString problem = m_gameRegistry ? m_gameRegistry->problem() : QString();
    return problem.isEmpty() ? QStringLiteral("usable") : problem;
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
    // The copy that holds the bridge's first port owns the setting: a copy that finds it taken is a
    // second one, and 6110 now would move the game of a first copy that hosts away from its port.
    if (!m_holdsBridgePorts && !bridgePortFree()) {
        addConsoleLine(QStringLiteral("Another copy of Brindock holds the bridge's ports, so the game's port "
                                      "setting is left to it."));
        return;
    }
    writeNetPort(gameRegistry(), kPortWhileRunning);
}

bool TForm1::bridgePortFree()
{
    TUdp probe(QHostAddress::AnyIPv4);
    try {
        probe.Open(brindock::kSearchPort, 0);
    } catch (const brindock::SocketError& error) {
        // Windows tells a port held for exclusive use as denied.
        return error.number() != brindock::wsa::kAddressInUse &&
               error.number() != brindock::wsa::kAccessDenied;
    }
    return true;
}

void TForm1::stepNetPortHosting()
{
    // Only the copy that holds the bridge's ports hosts (hostModeOn): the setting is its own.
    writeNetPort(gameRegistry(), kPortAfter);
}

void TForm1::FormDestroy()
{
    // The router's mappings go first: after this nothing is left to remove them (the links' ports too).
    endHostModeNow();
    endLinkSessions();
    // A second copy, which never ran the bridge, leaves the setting to the copy that does: put back
    // now, it would make a game started next take 6112 and clash with that copy.
    if (m_holdsBridgePorts)
        writeNetPort(gameRegistry(), kPortAfter);
    // The program ends after this: a change that went to a running wineserver must arrive first.
    if (gameRegistryStore().finishWrites(kEndWaitToldAfterMs) || !m_holdsBridgePorts)
        return;
    // A Wine command that hangs: the player hears at once what may be left, and how to mend it.
    const QString left =
        QStringLiteral("Brindock: Wine has not taken the game's network port setting back to %1 yet; waiting "
                       "up to %2 s more. Should Brindock end first, the setting stays %3 and the game would "
                       "clash with Brindock on port %1; to put it back, run:\n  %4")
            .arg(kPortAfter)
            .arg((kEndWaitMs - kEndWaitToldAfterMs) / 1000)
            .arg(kPortWhileRunning)
            .arg(portBackCommand(m_options));
    brindock::writeStdLine(brindock::StdStream::Err, left);
    if (gameRegistryStore().finishWrites(kEndWaitMs - kEndWaitToldAfterMs))
        brindock::writeStdLine(brindock::StdStream::Err,
                               QStringLiteral("Brindock: Wine took it: the setting is %1.").arg(kPortAfter));
    else
        brindock::writeStdLine(
            brindock::StdStream::Err,
            QStringLiteral("Brindock: Wine did not take it: the setting may be left at %1.")
                .arg(kPortWhileRunning));
}

void TForm1::wc3nameChange()
{
    brindock::RegistryAccess reg(gameRegistry());
    if (!reg.OpenKey(kStringKey))
        return;
    reg.WriteString(QStringLiteral("userlocal"), wc3name->text());
    reg.CloseKey();
}
