// The UDP endpoint on real sockets: one receive event per datagram, what Receive gives, Stop, Close
// and Open, ports held by others, and one send event per Send.
#include "base/ports.h"
#include "sockets/socket_error.h"
#include "sockets/tudp.h"
#include "under_wine.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#ifndef Q_OS_WIN
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using brindock::kGamePort;
using brindock::kProbePort;
using brindock::kRelayPort;
using brindock::kSearchPort;
using brindock::SocketError;

namespace
{

// A second loopback address for the sender, so that a reported sender can be told from the
// endpoint's own 127.0.0.1.
const QHostAddress kRemote(QStringLiteral("127.0.0.2"));

// What one Receive call gave, kept together so that handlers can store it and the test can compare
// it after the loop has run.
struct Taken {
    QByteArray data;
    QHostAddress sender;
    quint16 senderPort = 0;
    int result = -1;
};

Taken receiveFrom(TUdp& udp)
{
    Taken taken;
    // Filled beforehand so that an empty result proves Receive cleared the array, and did not
    // merely leave it alone.
    taken.data = "left over";
    taken.result = udp.Receive(taken.data, &taken.sender, &taken.senderPort);
    return taken;
}

// Gives the loop time to deliver anything still on its way.
void settle()
{
    // Used before checks that nothing more came, because QTRY macros stop as soon as their
    // condition holds and would miss a late extra event.
    QTest::qWait(150);
}

// Makes datagrams that differ by number, so a lost, doubled or reordered one shows. numbered(27,
// 16) is "0027" followed by twelve times 'b', as 27 % 26 is 1. The number takes four bytes even
// when size is smaller, so callers wanting less must cut the result.
QByteArray numbered(int i, int size)
{
    QByteArray data = QByteArray::number(i).rightJustified(4, '0');
    data.append(QByteArray(std::max(0, size - 4), char('a' + i % 26)));
    return data;
}

#ifndef Q_OS_WIN
// A socket of another program, bound with the options it chose.
class RawUdp
{
public:
    // The options are set here, ahead of bind(), because they affect a bind only if they are set
    // before it.
    RawUdp(bool reuseAddress, bool reusePort) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        const int on = 1;
        if (reuseAddress)
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (reusePort)
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    }
    // Closing the descriptor is what gives the port back, so the object must live as long as the
    // port is to be held.
    ~RawUdp() { ::close(m_fd); }
    // Takes address and port in host byte order and converts both. Gives false when the system
    // refuses, which is the outcome one of the tests wants.
    bool bind(quint32 address, quint16 port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(address);
        return ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

private:
    int m_fd;
};
#endif

// The ways another program may bind the port. The raw ones use plain system sockets to set the
// sharing options one by one, and rows for them exist only outside Windows.
enum class Holder { QtDefault, QtShared, QtLoopback, RawReuseAddress, RawReusePort, RawBoth };

} // namespace

// Lets QVariant carry the enum, which the test data tables need. It has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Holder)

class TestTUdp : public QObject
{
    Q_OBJECT

private slots:
    void everyDatagramRaisesOneEvent_data();
    void everyDatagramRaisesOneEvent();
    void emptyDatagramRaisesItsEvent();
    void untakenDatagramIsDiscarded();
    void secondReceiveInOneEventIsEmpty();
    void receiveWithNothingWaiting_data();
    void receiveWithNothingWaiting();
    void receiveInAnotherEndpointsEventTakesWaitingDatagram();
    void stopDropsDatagramsUntilOpen();
    void closeFreesPortAndOpenTakesItAgain();
    void openRefusesPortInUse_data();
    void openRefusesPortInUse();
    void nobodyBindsBesideAnOpenEndpoint_data();
    void nobodyBindsBesideAnOpenEndpoint();
    void sendEventComesOncePerSendFromTheLoop_data();
    void sendEventComesOncePerSendFromTheLoop();
    void sendRefusesWhatIsNoAddress_data();
    void sendRefusesWhatIsNoAddress();
};

void TestTUdp::everyDatagramRaisesOneEvent_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("size");
    QTest::newRow("one search") << 1 << 16;
    QTest::newRow("a few announcements") << 5 << 140;
    // More than one pass of the loop handles, all queued before the loop runs.
    QTest::newRow("a flood") << TUdp::kDatagramsPerPass + 36 << 16;
    // 65507 is the largest IPv4 payload: 65535 less 20 bytes of IP header and 8 of UDP header.
    QTest::newRow("largest datagram") << 2 << 65507;
}

void TestTUdp::everyDatagramRaisesOneEvent()
{
    QFETCH(int, count);
    QFETCH(int, size);
    TUdp udp(QHostAddress::AnyIPv4);
    udp.Open(kSearchPort, 0);
    QList<Taken> taken;
    connect(&udp, &TUdp::OnReceive, this, [&] { taken.append(receiveFrom(udp)); });

    QUdpSocket remote;
    // Bound to a known address and port so that the sender given by Receive can be compared.
    QVERIFY(remote.bind(kRemote, kGamePort));
    // The loop does not run between these sends, so the endpoint finds all the datagrams queued at
    // once and has to raise a separate event for each.
    for (int i = 0; i < count; ++i)
        QCOMPARE(remote.writeDatagram(numbered(i, size), QHostAddress::LocalHost, kSearchPort), qint64(size));
    QTRY_COMPARE(taken.size(), count);
    settle();
    // Checked again after the pause: the wait above ends at the right count and would not notice
    // one event too many.
    QCOMPARE(taken.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(taken[i].data, numbered(i, size));
        QCOMPARE(taken[i].result, size);
        // Under Wine the sender bound to 127.0.0.2 sends from 127.0.0.1.
        QCOMPARE(taken[i].sender, runningUnderWine() ? QHostAddress(QHostAddress::LocalHost) : kRemote);
        QCOMPARE(taken[i].senderPort, kGamePort);
    }
}

void TestTUdp::emptyDatagramRaisesItsEvent()
{
    TUdp udp(QHostAddress::LocalHost);
    udp.Open(kProbePort, 0);
    QList<Taken> taken;
    connect(&udp, &TUdp::OnReceive, this, [&] { taken.append(receiveFrom(udp)); });
    QUdpSocket game;
    QVERIFY(game.bind(QHostAddress::LocalHost, kGamePort));
    QCOMPARE(game.writeDatagram(QByteArray(), QHostAddress::LocalHost, kProbePort), qint64(0));
    // Receive returns 0 both for an empty datagram and for none, so the event is what announces
    // this one.
    QTRY_COMPARE(taken.size(), 1);
    QCOMPARE(taken[0].data, QByteArray());
    QCOMPARE(taken[0].result, 0);
    // Unlike "nothing waiting", the datagram's sender comes with it.
    QCOMPARE(taken[0].sender, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(taken[0].senderPort, kGamePort);
}

void TestTUdp::untakenDatagramIsDiscarded()
{
    TUdp udp(QHostAddress::AnyIPv4);
    udp.Open(kSearchPort, 0);
    int events = 0;
    QList<QByteArray> taken;
    // Takes the datagram of every second event only.
    connect(&udp, &TUdp::OnReceive, this, [&] {
        // The count goes up before the test, so events 1 and 3 leave their datagram and events 2
        // and 4 take theirs.
        if (++events % 2 == 0)
            taken.append(receiveFrom(udp).data);
    });
    QUdpSocket remote;
    QVERIFY(remote.bind(kRemote, kGamePort));
    int sent = 0;
    // Each datagram waits for the event of the one before. Were "first" kept after its event, the
    // second event would take it in place of "second".
    for (const char* data : {"first", "second", "third", "fourth"}) {
        remote.writeDatagram(QByteArray(data), QHostAddress::LocalHost, kSearchPort);
        ++sent;
        QTRY_COMPARE(events, sent);
    }
    settle();
    QCOMPARE(events, 4);
    QCOMPARE(taken, (QList<QByteArray>{"second", "fourth"}));
    // Nothing of the first and third is left behind.
    const Taken after = receiveFrom(udp);
    // A result of 0 alone could be an empty datagram; together with the four counted events it
    // shows that nothing waits.
    QCOMPARE(after.result, 0);
    QCOMPARE(after.data, QByteArray());
}

void TestTUdp::secondReceiveInOneEventIsEmpty()
{
    TUdp udp(QHostAddress::AnyIPv4);
    udp.Open(kSearchPort, 0);
    QList<QPair<QByteArray, QByteArray>> taken;
    connect(&udp, &TUdp::OnReceive, this, [&] {
        // Two separate statements fix the order of the calls, which the evaluation of arguments
        // would not.
        const QByteArray first = receiveFrom(udp).data;
        const QByteArray second = receiveFrom(udp).data;
        taken.append({first, second});
    });
    QUdpSocket remote;
    QVERIFY(remote.bind(kRemote, kGamePort));
    // Both wait in the system when the first event comes; the second keeps its own event.
    remote.writeDatagram("one", QHostAddress::LocalHost, kSearchPort);
    remote.writeDatagram("two", QHostAddress::LocalHost, kSearchPort);
    QTRY_COMPARE(taken.size(), 2);
    settle();
    QCOMPARE(taken.size(), 2);
    // The second Receive gives nothing although "two" is already queued: within its own event an
    // endpoint hands out that event's datagram and does not reach for the next.
    QCOMPARE(taken[0], qMakePair(QByteArray("one"), QByteArray()));
    QCOMPARE(taken[1], qMakePair(QByteArray("two"), QByteArray()));
}

void TestTUdp::receiveWithNothingWaiting_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::newRow("open") << "open";
    QTest::newRow("never opened") << "never opened";
    QTest::newRow("closed") << "closed";
    QTest::newRow("stopped") << "stopped";
}

void TestTUdp::receiveWithNothingWaiting()
{
    QFETCH(QString, endpoint);
    TUdp udp(QHostAddress::LocalHost);
    // The other three rows open the endpoint first; "closed" and "stopped" then go one step
    // further.
    if (endpoint != "never opened")
        udp.Open(kProbePort, 0);
    if (endpoint == "closed")
        udp.Close();
    if (endpoint == "stopped")
        udp.Stop();
    // Sender, port and data all start with real values, so the checks show that Receive resets
    // each of them when nothing waits.
    QHostAddress sender(QHostAddress::LocalHost);
    quint16 senderPort = kGamePort;
    QByteArray data = "left over";
    QCOMPARE(udp.Receive(data, &sender, &senderPort), 0);
    QCOMPARE(data, QByteArray());
    QVERIFY(sender.isNull());
    QCOMPARE(senderPort, quint16(0));
}

void TestTUdp::receiveInAnotherEndpointsEventTakesWaitingDatagram()
{
    // As the main window does: the relay endpoint's receive event reads the probe endpoint.
    TUdp relay(QHostAddress::LocalHost);
    TUdp probe(QHostAddress::LocalHost);
    relay.Open(kRelayPort, 0);
    probe.Open(kProbePort, 0);
    QUdpSocket game;
    QVERIFY(game.bind(QHostAddress::LocalHost, kGamePort));

    QList<Taken> takenInRelayEvent;
    int probeEvents = 0;
    connect(&relay, &TUdp::OnReceive, this, [&] {
        // The game's answer reaches the probe endpoint while this event runs, so no event of the
        // probe endpoint can have taken it yet.
        game.writeDatagram(QByteArray(16, 'S'), QHostAddress::LocalHost, kProbePort);
        // Here the probe endpoint is read outside any event of its own, and then Receive fetches
        // what waits in the system.
        Taken taken = receiveFrom(probe);
        // Tries again for about 200 ms, as the datagram may take a moment to arrive.
        for (int tries = 0; taken.result == 0 && tries < 200; ++tries) {
            // qSleep blocks without running the event loop. A wait that ran it could let the probe
            // endpoint's own event take the datagram first.
            QTest::qSleep(1);
            taken = receiveFrom(probe);
        }
        takenInRelayEvent.append(taken);
    });
    // Only counts and takes nothing, so any event of the probe endpoint shows in the number.
    connect(&probe, &TUdp::OnReceive, this, [&] { ++probeEvents; });

    game.writeDatagram("to the relay", QHostAddress::LocalHost, kRelayPort);
    QTRY_COMPARE(takenInRelayEvent.size(), 1);
    QCOMPARE(takenInRelayEvent[0].data, QByteArray(16, 'S'));
    QCOMPARE(takenInRelayEvent[0].sender, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(takenInRelayEvent[0].senderPort, kGamePort);
    settle();
    // Taken once: no event of the probe endpoint brings it again; the relay's own datagram is gone.
    QCOMPARE(probeEvents, 0);
    QCOMPARE(takenInRelayEvent.size(), 1);
    // Nobody called Receive on the relay in its event, so its datagram was discarded when the
    // event ended.
    QCOMPARE(receiveFrom(relay).result, 0);
    QCOMPARE(receiveFrom(probe).result, 0);
}

void TestTUdp::stopDropsDatagramsUntilOpen()
{
    TUdp probe(QHostAddress::LocalHost);
    probe.Open(kProbePort, 0);
    QList<QByteArray> taken;
    // Lets one handler serve both halves of the test: it stops the endpoint at first and only
    // receives later.
    bool stopInHandler = true;
    connect(&probe, &TUdp::OnReceive, this, [&] {
        if (stopInHandler)
            probe.Stop();
        taken.append(receiveFrom(probe).data);
    });
    QUdpSocket game;
    QVERIFY(game.bind(QHostAddress::LocalHost, kGamePort));

    // Stop inside the handler drops the datagram of that very event.
    game.writeDatagram(QByteArray(16, '1'), QHostAddress::LocalHost, kProbePort);
    QTRY_COMPARE(taken.size(), 1);
    // The handler did run, but Receive after Stop gave nothing, not even the datagram that raised
    // the event.
    QCOMPARE(taken[0], QByteArray());
    QVERIFY(probe.isStopped());
    // Stopped is not closed: the port stays held, and that is why the endpoint can still send from
    // it below.
    QVERIFY(probe.isOpen());

    stopInHandler = false;
    // With the flag off the handler would record whatever it is told of, so an unchanged count
    // means that no event came.
    for (int i = 0; i < 3; ++i)
        game.writeDatagram(QByteArray(16, '2'), QHostAddress::LocalHost, kProbePort);
    settle();
    QCOMPARE(taken.size(), 1);
    // The datagrams are dropped, not stored for a direct Receive.
    QCOMPARE(receiveFrom(probe).result, 0);

    // A stopped endpoint still sends, from its port.
    probe.Send(QByteArray(16, 'P'), "127.0.0.1", kGamePort, 16, 0);
    QTRY_VERIFY(game.hasPendingDatagrams());
    const QNetworkDatagram probeDatagram = game.receiveDatagram();
    QCOMPARE(probeDatagram.data(), QByteArray(16, 'P'));
    QCOMPARE(probeDatagram.senderPort(), kProbePort);

    // Open on a stopped endpoint that still holds its port starts the receiving again.
    probe.Open(kProbePort, 0);
    QVERIFY(!probe.isStopped());
    game.writeDatagram(QByteArray(16, '3'), QHostAddress::LocalHost, kProbePort);
    QTRY_COMPARE(taken.size(), 2);
    // The first datagram after Open is the one of '3's: none of the '2's sent in between come out
    // late.
    QCOMPARE(taken[1], QByteArray(16, '3'));
}

void TestTUdp::closeFreesPortAndOpenTakesItAgain()
{
    TUdp udp(QHostAddress::AnyIPv4);
    udp.Open(kSearchPort, 0);
    QVERIFY(udp.isOpen());
    QCOMPARE(udp.localPort(), kSearchPort);
    udp.Close();
    QVERIFY(!udp.isOpen());
    udp.Close(); // closed already: nothing happens, nothing is thrown
    QVERIFY(!udp.isOpen());
    // A closed endpoint reports port 0, not the port it had.
    QCOMPARE(udp.localPort(), quint16(0));
    {
        // The port is free for anyone.
        QUdpSocket other;
        // Exclusive binding, so a port still held by the endpoint would make this fail. The block
        // ends the socket before the endpoint opens the port again.
        QVERIFY2(other.bind(QHostAddress::AnyIPv4, kSearchPort, QAbstractSocket::DontShareAddress),
                 qPrintable(other.errorString()));
    }
    udp.Open(kSearchPort, 0);
    udp.Open(kSearchPort, 0); // open again on an open endpoint
    QVERIFY(udp.isOpen());
    QList<QByteArray> taken;
    connect(&udp, &TUdp::OnReceive, this, [&] { taken.append(receiveFrom(udp).data); });
    QUdpSocket remote;
    QVERIFY(remote.bind(kRemote, kGamePort));
    remote.writeDatagram("after reopen", QHostAddress::LocalHost, kSearchPort);
    // The list must hold the datagram once, so opening twice has not led to double delivery.
    QTRY_COMPARE(taken, QList<QByteArray>{"after reopen"});
}

void TestTUdp::openRefusesPortInUse_data()
{
    // The holder binds first and the endpoint must refuse. ourLoopback chooses the endpoint's
    // address, since a wildcard and a loopback binding of the same port collide in either
    // direction.
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<bool>("ourLoopback");
    QTest::newRow("program with Qt's default binding") << Holder::QtDefault << false;
    QTest::newRow("program that shares its port") << Holder::QtShared << false;
    QTest::newRow("program on loopback, we on every address") << Holder::QtLoopback << false;
    QTest::newRow("program on every address, we on loopback") << Holder::QtDefault << true;
#ifndef Q_OS_WIN
    // On Linux two UDP sockets share a port when both ask for it. A holder that already permits
    // sharing therefore shows whether the endpoint asks as well.
    QTest::newRow("SO_REUSEADDR") << Holder::RawReuseAddress << false;
    QTest::newRow("SO_REUSEPORT") << Holder::RawReusePort << false;
    QTest::newRow("SO_REUSEADDR and SO_REUSEPORT") << Holder::RawBoth << true;
#endif
}

void TestTUdp::openRefusesPortInUse()
{
    QFETCH(Holder, holder);
    QFETCH(bool, ourLoopback);
    const quint16 port = kRelayPort;
    // The holders live at function level so that the port stays taken until Open has been tried.
    QUdpSocket qtHolder;
#ifndef Q_OS_WIN
    // A pointer, because the constructor's options are known only once the row's holder has been
    // looked at.
    std::unique_ptr<RawUdp> rawHolder;
#endif
    switch (holder) {
    case Holder::QtDefault:
        QVERIFY(qtHolder.bind(QHostAddress::AnyIPv4, port));
        break;
    case Holder::QtShared:
        QVERIFY(qtHolder.bind(QHostAddress::AnyIPv4, port,
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
        break;
    case Holder::QtLoopback:
        QVERIFY(qtHolder.bind(QHostAddress::LocalHost, port));
        break;
#ifndef Q_OS_WIN
    case Holder::RawReuseAddress:
    case Holder::RawReusePort:
    case Holder::RawBoth:
        // Each option is on unless the row names only the other one: RawReuseAddress gives true
        // and false, RawReusePort false and true, RawBoth true twice.
        rawHolder =
            std::make_unique<RawUdp>(holder != Holder::RawReusePort, holder != Holder::RawReuseAddress);
        QVERIFY(rawHolder->bind(INADDR_ANY, port));
        break;
#else
    // The raw holders have no rows on Windows, so this branch is there for the enum values alone.
    default:
        break;
#endif
    }

    TUdp udp(ourLoopback ? QHostAddress::LocalHost : QHostAddress::AnyIPv4);
    try {
        udp.Open(port, 0);
        QFAIL("Open shared a port another program holds");
    } catch (const SocketError& e) {
        // The error has to name the port and the reason in words, and carry the matching number
        // for code that tests it.
        QVERIFY2(e.message().contains(QString::number(port)), qPrintable(e.message()));
        QVERIFY2(e.message().contains("in use"), qPrintable(e.message()));
        QVERIFY2(e.message().contains("The bound address is already in use"), qPrintable(e.message()));
        QCOMPARE(e.number(), brindock::wsa::kAddressInUse);
    }
    // A refused Open must not leave a half-open endpoint behind.
    QVERIFY(!udp.isOpen());
}

void TestTUdp::nobodyBindsBesideAnOpenEndpoint_data()
{
    QTest::addColumn<Holder>("other");
    QTest::newRow("Qt's default binding") << Holder::QtDefault;
    QTest::newRow("Qt's shared binding") << Holder::QtShared;
    QTest::newRow("loopback") << Holder::QtLoopback;
#ifndef Q_OS_WIN
    QTest::newRow("SO_REUSEADDR") << Holder::RawReuseAddress;
    QTest::newRow("SO_REUSEPORT") << Holder::RawReusePort;
    QTest::newRow("SO_REUSEADDR and SO_REUSEPORT") << Holder::RawBoth;
#endif
}

// The reverse of the test before: the endpoint holds the port and the other program comes second.
// Its sharing options must not help it, or datagrams could go to the wrong socket.
void TestTUdp::nobodyBindsBesideAnOpenEndpoint()
{
    QFETCH(Holder, other);
    TUdp udp(QHostAddress::AnyIPv4);
    udp.Open(kSearchPort, 0);
    bool bound = false;
    QUdpSocket qtOther;
    switch (other) {
    case Holder::QtDefault:
        bound = qtOther.bind(QHostAddress::AnyIPv4, kSearchPort);
        break;
    case Holder::QtShared:
        bound = qtOther.bind(QHostAddress::AnyIPv4, kSearchPort,
                             QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
        break;
    case Holder::QtLoopback:
        bound = qtOther.bind(QHostAddress::LocalHost, kSearchPort);
        break;
#ifndef Q_OS_WIN
    case Holder::RawReuseAddress:
    case Holder::RawReusePort:
    case Holder::RawBoth: {
        // Lives only inside this case, which is enough, as only the result of bind is looked at
        // afterwards.
        RawUdp raw(other != Holder::RawReusePort, other != Holder::RawReuseAddress);
        bound = raw.bind(INADDR_ANY, kSearchPort);
        break;
    }
#else
    default:
        break;
#endif
    }
    QVERIFY(!bound);
}

void TestTUdp::sendEventComesOncePerSendFromTheLoop_data()
{
    QTest::addColumn<int>("sends");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("size");
    QTest::newRow("search") << 1 << 16 << 0 << 16;
    // Count 0 with 140 bytes of data, and flags of -1: the whole datagram must go out regardless
    // of both.
    QTest::newRow("relays") << 3 << 0 << -1 << 140;
    // An empty datagram is sent like any other, so it gets its send event too.
    QTest::newRow("empty relay") << 1 << 0 << -1 << 0;
}

void TestTUdp::sendEventComesOncePerSendFromTheLoop()
{
    QFETCH(int, sends);
    QFETCH(int, count);
    QFETCH(int, flags);
    QFETCH(int, size);
    TUdp relay(QHostAddress::LocalHost);
    relay.Open(kRelayPort, 0);
    QSignalSpy sent(&relay, &TUdp::OnSend);
    QUdpSocket game;
    QVERIFY(game.bind(QHostAddress::LocalHost, kGamePort));

    for (int i = 0; i < sends; ++i) {
        // left() matters for size 0, where numbered() still gives four bytes. Send returns the
        // size of the data, not the count passed to it.
        QCOMPARE(relay.Send(numbered(i, size).left(size), "127.0.0.1", kGamePort, count, qint16(flags)),
                 size);
        QCOMPARE(sent.count(), 0); // never inside the call
    }
    QTRY_COMPARE(sent.count(), sends);
    settle();
    QCOMPARE(sent.count(), sends);
    for (int i = 0; i < sends; ++i) {
        // Datagrams are read one at a time in sending order, so each must match the number of its
        // Send.
        QTRY_VERIFY(game.hasPendingDatagrams());
        const QNetworkDatagram datagram = game.receiveDatagram();
        QCOMPARE(datagram.data(), numbered(i, size).left(size)); // whole, whatever count says
        QCOMPARE(datagram.senderPort(), kRelayPort);
    }
}

void TestTUdp::sendRefusesWhatIsNoAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("empty") << "";
    // The host has to be a literal address; a name is refused.
    QTest::newRow("a name") << "game.example";
    QTest::newRow("out of range") << "300.1.1.1";
    // The port is a parameter of its own and is not accepted inside the host text.
    QTest::newRow("with a port") << "10.0.0.5:6112";
}

void TestTUdp::sendRefusesWhatIsNoAddress()
{
    QFETCH(QString, host);
    TUdp udp(QHostAddress::AnyIPv4);
    udp.Open(kSearchPort, 0);
    QSignalSpy sent(&udp, &TUdp::OnSend);
    try {
        udp.Send(QByteArray(16, 'x'), host, kGamePort, 16, 0);
        QFAIL("sent to what is no address");
    } catch (const SocketError& e) {
        QVERIFY2(e.message().contains(QStringLiteral("\"%1\"").arg(host)), qPrintable(e.message()));
        QCOMPARE(e.number(), brindock::wsa::kHostNotFound);
    }
    settle();
    // A Send that throws raises no send event, not even later from the loop.
    QCOMPARE(sent.count(), 0);
}

// An application object without a GUI is enough here: the endpoints' events and the QTRY waits
// need only its event loop.
QTEST_GUILESS_MAIN(TestTUdp)
#include "test_tudp.moc"
