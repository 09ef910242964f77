// Host mode: the hosting side's session run by the main window, with the joining side off meanwhile.
#include "base/dispatch.h"
#include "base/escaped_text.h"
#include "base/ports.h"
#include "base/scan_periods.h"
#include "host/host_session.h"
#include "link/link_host_session.h"
#include "link/link_join_session.h"
#include "mainwin/host_window.h"
#include "mainwin/lccore.h"
#include "sockets/socket_error.h"

#include <utility>

namespace
{

// The most the end waits for the mappings to go when the session does not say it is done.
constexpr int kStopBoundMs = 8000;
// The most the very end (a window destroyed, the system ending the process) waits for the deletes.
constexpr std::chrono::milliseconds kFinishBound{3000};

brindock::host::HostSettings hostSettings(const brindock::AppOptions& options)
{
    brindock::host::HostSettings settings;
    settings.stunHost = options.stun.host;
    settings.stunPort = options.stun.port;
    settings.gamePort = brindock::kGamePort;
    return settings;
}

} // namespace

void TForm1::Button7Click()
{
    if (m_hostMode == HostMode::Off)
        hostModeOn();
    else if (m_hostMode == HostMode::Stopping)
        m_hostAfterStop = true;
    if (m_hostWindow) {
        m_hostWindow->show();
        m_hostWindow->raise();
        m_hostWindow->activateWindow();
    }
}

void TForm1::hostModeOn()
{
    if (m_hostMode != HostMode::Off)
        return;
    // One copy hosts: the one that holds the bridge's ports, and with them the game's port setting
    // and the router's mappings. A second copy would map the same port to this machine, and the
    // first one's end would take the mapping of both away. One that finds the port free now (the
    // other copy has ended) takes it and hosts.
    if (!Udp1.isOpen() && !m_hostingHold.isOpen()) {
        if (!bridgePortFree())
            throw brindock::Error(QStringLiteral(
                "Another copy of Brindock holds the bridge's ports, and with them the game's port setting "
                "and the router's mappings: host from that copy, or end it and host here."));
        m_holdsBridgePorts = true;
    }
    stopWaitingForGamePort();
    // The links first: their ends restart the listener and the timer, which the steps after stop.
    closeJoiningSide();
    m_hostingHold.Open(brindock::kSearchPort, 0);
    stepNetPortHosting();
    m_hostMode = HostMode::On;
    addConsoleLine(QStringLiteral("Host mode: joining is off, the game's port setting is %1. Start the "
                                  "game now: it reads its port when it starts.")
                       .arg(brindock::kGamePort));
#ifdef Q_OS_WIN
    // Brindock carries none of the host's traffic: the rule the firewall needs is the game's.
    addConsoleLine(QStringLiteral("Windows Firewall must let the game in on UDP and TCP %1 (Brindock "
                                  "needs no rule).")
                       .arg(brindock::kGamePort));
#endif
    m_hostCode = brindock::link::makeJoinCode();
    tellHostCode();
    startLinkHost();
    m_hostSession = std::make_unique<brindock::host::HostSession>(hostSettings(m_options));
    using brindock::bind;
    using brindock::host::HostSession;
    bind(m_hostSession.get(), &HostSession::lineAdded, this,
         [this](const QString& line) { hostLineAdded(line); });
    bind(m_hostSession.get(), &HostSession::statusChanged, this, [this] { hostStatusChange(); });
    bind(m_hostSession.get(), &HostSession::stopped, this, [this] { hostSessionStopped(); });
    emit hostModeChanged();
    m_hostSession->start();
}

void TForm1::tellHostCode()
{
    if (m_hostCode)
        addConsoleLine(QStringLiteral("The code for joiners: %1 (they type it into Server IP; it is new each "
                                      "time host mode starts)")
                           .arg(m_hostCode->text()));
}

void TForm1::closeJoiningSide()
{
    Tcp1.Close();
    Tcp2.Close();
    Udp1.Close();
    Udp2.Close();
    Udp3.Close();
    Daemon1.Close();
    timer1.setEnabled(false);
    linkup = false;
    m_heldForServer.clear();
    m_linkJoin.reset();
}

void TForm1::hostModeOff()
{
    if (m_hostMode == HostMode::Stopping)
        m_hostAfterStop = false; // joining after all: the stop goes on as it was
    if (m_hostMode != HostMode::On)
        return;
    m_hostMode = HostMode::Stopping;
    Button7->setEnabled(false); // until the joining side is back
    addConsoleLine(QStringLiteral("Host mode ends: removing the router's mappings..."));
    emit hostModeChanged();
    m_hostStopBound.start(kStopBoundMs);
    stopLinkHost();
    m_hostSession->stop();
}

void TForm1::hostLineAdded(const QString& line)
{
    // The router's and the STUN server's words are in these lines, escaped once by the session: what
    // is left (nothing, unless a line forgot) is escaped here, the escapes made stay as they are.
    addConsoleLine(brindock::escapeControlsLeft(line));
}

void TForm1::hostStatusChange()
{
    emit hostStatusChanged();
}

void TForm1::hostSessionStopped()
{
    if (m_hostMode != HostMode::Stopping)
        return;
    m_hostStopBound.stop();
    // Not destroyed here: this runs inside the session's own signal.
    m_hostSession.release()->deleteLater();
    m_linkHost.reset();
    m_hostCode.reset();
    m_hostMode = HostMode::Off;
    Button7->setEnabled(true);
    const bool hostAgain = std::exchange(m_hostAfterStop, false) && !m_exitAfterHosting;
    if (m_hostWindow && !hostAgain)
        m_hostWindow->hide();
    emit hostModeChanged();
    if (m_exitAfterHosting) {
        emit exitRequested();
        return;
    }
    if (hostAgain) {
        // Host was the last word: the joining side stays off and hosting starts anew.
        hostModeOn();
        return;
    }
    addConsoleLine(QStringLiteral("Host mode off: joining is on again, the game's port setting is %1. "
                                  "Start the game again: it reads its port when it starts.")
                       .arg(brindock::kSearchPort));
    startJoiningSide();
}

void TForm1::hostStopOverdue()
{
    if (m_hostMode != HostMode::Stopping)
        return;
    addConsoleLine(QStringLiteral("The router did not confirm every removal in time."));
    // What is left goes in one last bounded try.
    m_hostSession->finishNow(kFinishBound);
    hostSessionStopped();
}

// As at start: the timer as the layout makes it, then what start-up does. The host's game may still
// run, holding TCP 6112: that is no error the player must click away (a box would stand in the way of
// Exit too), so the listener waits for the port, and everything else of the joining side runs.
void TForm1::startJoiningSide()
{
    timer1.setInterval(brindock::kProbePeriodMs);
    timer1.setEnabled(true);
    try {
        startJoining();
    } catch (const brindock::SocketError& error) {
        // The listener opens last: the endpoints before it are open when only it failed.
        if (error.number() != brindock::wsa::kAddressInUse || !Udp3.isOpen() || Daemon1.isListening())
            throw;
        restartDiscovery();
        waitForGamePort();
    }
}

void TForm1::waitForGamePort()
{
    addConsoleLine(QStringLiteral("TCP port %1 is still held by another program, most likely the game hosted "
                                  "here: close the game to join games again; Brindock takes port %1 once it "
                                  "is free.")
                       .arg(brindock::kGamePort));
    m_gamePortRetry.start();
    emit gamePortWaitChanged();
}

void TForm1::retryGamePort()
{
    if (hosting() || Daemon1.isListening()) {
        stopWaitingForGamePort();
        return;
    }
    try {
        Daemon1.Listen(brindock::kGamePort, 0, 1);
    } catch (const brindock::SocketError& error) {
        if (error.number() == brindock::wsa::kAddressInUse)
            return; // still held: again in a second
        stopWaitingForGamePort();
        throw;
    }
    addConsoleLine(QStringLiteral("TCP port %1 is free again: Brindock listens on it, joining is on.")
                       .arg(brindock::kGamePort));
    stopWaitingForGamePort();
}

void TForm1::stopWaitingForGamePort()
{
    if (!m_gamePortRetry.isActive())
        return;
    m_gamePortRetry.stop();
    emit gamePortWaitChanged();
}

void TForm1::endHostModeNow()
{
    m_hostStopBound.stop();
    if (!m_hostSession)
        return;
    m_hostSession->finishNow(kFinishBound);
    m_hostSession.reset();
    m_linkHost.reset();
    m_hostCode.reset();
    m_hostMode = HostMode::Off;
}
