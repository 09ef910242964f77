// The proxy link: the local game's connection joined to the server link.
#include "base/ipv4_address.h"
#include "base/ports.h"
#include "base/scan_periods.h"
#include "mainwin/lccore.h"
#include "proxy/counter_format.h"
#include "sockets/socket_error.h"

#include <chrono>

namespace
{

bool isLoopbackPeer(const QHostAddress& peer)
{
    const std::optional<QHostAddress> v4 = brindock::ipv4Form(peer);
    return v4 && v4->toIPv4Address() == 0x7f000001u;
}

QString kilobytesText(double kilobytes)
{
    return brindock::formatKilobytes(kilobytes);
}

// Shows the counter as the handler ends, also when forwarding fails. The box lays the total out as
// text only when it is read or drawn, at most every few dozen milliseconds, not for every message.
class CounterDisplay
{
public:
    CounterDisplay(brindock::CounterEdit* box, const double& total) : m_box(box), m_total(total) {}
    CounterDisplay(const CounterDisplay&) = delete;
    CounterDisplay& operator=(const CounterDisplay&) = delete;
    ~CounterDisplay() { m_box->setValue(m_total, kilobytesText); }

private:
    brindock::CounterEdit* m_box;
    const double& m_total;
};

} // namespace

void TForm1::Daemon1Accept()
{
    brindock::AcceptedSocket accepted = Daemon1.Accept();
    if (!accepted.isValid())
        return;
    if (!isLoopbackPeer(accepted.peerAddress())) {
        // Only the local game may join; anyone else is turned away and nothing changes.
        accepted.close();
        return;
    }
    Tcp1.setSocket(accepted.release());
    // A game that joins again right after the host's close finds no server link, and while it plays
    // the scans stop, so no announcement comes to bring one: it is made now to a host that has
    // answered at the box's address, and what the game sends first waits for it. A host not heard
    // from yet is waited for: its announcement brings the link.
    if (Tcp1.State() == TTcp::kConnected && Tcp2.State() == TTcp::kClosed &&
        m_hostAnswers.host() == ipbox->text() && m_hostAnswers.count() > 0)
        openServerLink();
}

bool TForm1::openServerLink()
{
    const auto server = serverEndpoint(ipbox->text(), false);
    if (!server)
        return false;
    Tcp2.Connect(server->address.toString(), server->streamPort, 0, 0);
    linkpending = false;
    return true;
}

void TForm1::Tcp1State()
{
    switch (Tcp1.State()) {
    case TTcp::kConnected:
        bulb4->setBrushColor(brindock::NamedColor::clLime);
        bulb2->setBrushColor(brindock::NamedColor::clRed);
        addConsoleLine(QStringLiteral("LOCAL Proxy connected! [") + Tcp1.Address() + QStringLiteral("]"));
        timer1.setEnabled(false);
        Daemon1.Close();
        break;
    case TTcp::kClosed:
        bulb4->setBrushColor(brindock::NamedColor::clRed);
        m_heldForServer.clear(); // the game that sent it has gone
        addConsoleLine(QStringLiteral("LOCAL Proxy connection CLOSED!"));
        // The player has left: the host sees the server link end after what it still had to get, and
        // the next join gets a server link of its own, so two joins never share one stream.
        Tcp2.Close();
        timer1.setEnabled(true);
        // Two writes, so the burst period starts afresh even when the timer already ran at it.
        timer1.setInterval(brindock::kProbePeriodMs);
        fastticks = brindock::kBurstScans;
        timer1.setInterval(brindock::kBurstPeriodMs);
        Daemon1.Listen(brindock::kGamePort, 0, 1);
        scancount = 0;
        break;
    case TTcp::kOpening:
        bulb4->setBrushColor(brindock::NamedColor::clGreen);
        break;
    case TTcp::kClosing:
        bulb4->setBrushColor(brindock::NamedColor::clMaroon);
        timer1.setEnabled(true);
        break;
    default:
        break;
    }
}

void TForm1::Tcp2State()
{
    switch (Tcp2.State()) {
    case TTcp::kConnected:
        bulb3->setBrushColor(brindock::NamedColor::clLime);
        addConsoleLine(QStringLiteral("Server Proxy connected! [") + Tcp2.Address() + QStringLiteral("]"));
        linkup = true;
        linkpending = false;
        sendHeldToServer();
        break;
    case TTcp::kClosed:
        bulb3->setBrushColor(brindock::NamedColor::clRed);
        addConsoleLine(QStringLiteral("Server Proxy connection CLOSED!"));
        gname->clear();
        gmax->clear();
        gemp->clear();
        Tcp1.Close();
        linkup = false;
        scancount = 0;
        linkpending = true;
        break;
    case TTcp::kOpening:
        bulb3->setBrushColor(brindock::NamedColor::clGreen);
        break;
    case TTcp::kClosing:
        bulb3->setBrushColor(brindock::NamedColor::clMaroon);
        linkup = false;
        scancount = 0;
        linkpending = true;
        break;
    default:
        break;
    }
}

void TForm1::Tcp1Receive()
{
    // Straight on while the server link is up (inside the system where it can); else taken here.
    const bool forward = linkup && Tcp2.State() == TTcp::kConnected;
    if (forward)
        sendHeldToServer();
    QByteArray received;
    const int n = forward ? Tcp1.Forward(Tcp2) : Tcp1.Receive(received);
    kbtotal = kbtotal + static_cast<double>(n) / 1024.0;
    const CounterDisplay display(kbm, kbtotal);
    if (forward)
        return;
    if (linkup) {
        // The server link is not up after all: Send tells it.
        sendHeldToServer();
        Tcp2.Send(received, n, 0);
        return;
    }
    // The game's join request comes as soon as it connects, often before the server link is up: it
    // waits, and goes first once the link is. Past the mark the local link is no longer read, so the
    // bytes wait in the system and the game's own sending slows, as with a slow server.
    m_heldForServer.hold(received);
    if (m_heldForServer.size() > TTcp::kQueueHighWater)
        Tcp1.setReceiveHeld(true);
}

void TForm1::sendHeldToServer()
{
    m_heldForServer.sendAll(
        [this](const QByteArray& chunk) { Tcp2.Send(chunk, static_cast<int>(chunk.size()), 0); });
    Tcp1.setReceiveHeld(false);
}

void TForm1::Tcp2Receive()
{
    QByteArray received;
    // What comes while the local game is not joined has nowhere to go.
    const int n = linkup && Tcp1.State() == TTcp::kConnected ? Tcp2.Forward(Tcp1) : Tcp2.Receive(received);
    kbtotal = kbtotal + static_cast<double>(n) / 1024.0;
    const CounterDisplay display(kbm, kbtotal);
}

void TForm1::Tcp1Error(int Number, const QString&)
{
    if (Number == brindock::wsa::kHostUnreachable)
        addConsoleLine(QStringLiteral("Host unreachable!!"));
    else if (Number == brindock::wsa::kTimedOut)
        addConsoleLine(QStringLiteral("Host not found!!!"));
}

void TForm1::Tcp2Error(int Number, const QString& Description)
{
    m_serverLinkError = LinkError{QStringLiteral("%1 (%2)").arg(Description, QString::number(Number)),
                                  std::chrono::steady_clock::now()};
    addConsoleLine(QStringLiteral("TCP Error Detected!"));
}

QString TForm1::serverLinkErrorText() const
{
    if (!m_serverLinkError)
        return QStringLiteral("none");
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           m_serverLinkError->at);
    return QStringLiteral("%1, %2 ago").arg(m_serverLinkError->text, brindock::discovery::formatSpan(age));
}
