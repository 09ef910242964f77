// The TURN client against a real relay: coturn with long-term credentials on the router lab's internet
// (tests/host/router_lab.sh turn), this program on the host's machine behind the router's NAT, and
// the relay's peers as plain UDP sockets on two other addresses of the internet. What the relay holds
// is read from the relay's own machine: a relayed port is bound there while the allocation lives.

#include "lab_fixture.h"
#include "link/turn_client.h"
#include "turn_test_client.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <unistd.h>

using namespace brindock::link;
using namespace std::chrono_literals;
using brindock::host::stun::Endpoint;

namespace
{

using lab::env;

void startRelay(const QStringList& options = {})
{
    lab::run(QStringList{"turn", lab::prefix()} + options);
}

// lab::stopStun() ends the lab's coturn, whatever it was started as.
void stopRelay()
{
    lab::stopStun();
}

// A UDP port bound on the relay's machine: a relayed address the relay holds.
bool relayHolds(quint16 port)
{
    return !lab::run({"exec", lab::prefix(), "net", "ss", "-Huln", QStringLiteral("sport = :%1").arg(port)})
                .trimmed()
                .isEmpty();
}

// A peer of the relay: a UDP socket on one of the internet's addresses. Made inside the internet's
// namespace, the socket stays there while this program goes on in the host's.
struct Peer {
    explicit Peer(const QString& address)
    {
        const int own = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int other =
            open(qPrintable(QStringLiteral("/var/run/netns/") + lab::prefix() + QStringLiteral("-net")),
                 O_RDONLY | O_CLOEXEC);
        if (own >= 0 && other >= 0 && setns(other, CLONE_NEWNET) == 0) {
            bound = socket.bind(QHostAddress(address), 0);
            if (setns(own, CLONE_NEWNET) != 0)
                qFatal("cannot go back to the host's namespace");
        }
        if (own >= 0)
            close(own);
        if (other >= 0)
            close(other);
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket.receiveDatagram();
                received.append(datagram.data());
                from = {QHostAddress(datagram.senderAddress().toIPv4Address()),
                        quint16(datagram.senderPort())};
            }
        });
    }

    Endpoint endpoint() const { return {socket.localAddress(), socket.localPort()}; }
    void sendTo(const Endpoint& to, const QByteArray& data)
    {
        socket.writeDatagram(data, to.address, to.port);
    }

    QUdpSocket socket;
    bool bound = false;
    QList<QByteArray> received;
    Endpoint from;
};

TurnClient::Server labServer(const QString& password = env("LAB_TURN_PASSWORD"))
{
    return {env("LAB_NET"), 3478, env("LAB_TURN_USER"), password};
}

using turntest::Client;

// The lab's relay with the lab's user, allocated within the time.
bool allocate(Client& run, int milliseconds = 5000)
{
    run.client.start(labServer());
    return QTest::qWaitFor([&] { return run.client.isAllocated(); }, milliseconds);
}

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7) & 0xFF);
    return bytes;
}

} // namespace

class TestTurnLab : public QObject
{
    Q_OBJECT
private slots:
    void init() { stopRelay(); }

    // The right credentials: the relayed address on the relay's machine, the mapped one the router's
    // public address; released at the end, the relayed port is gone from the relay.
    void allocateAndRelease()
    {
        startRelay();
        Client run;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(allocate(run));
        qInfo("allocated in %lld ms", qint64(clock.elapsed()));
        QCOMPARE(run.allocatedSpy.count(), 1);
        QVERIFY(run.failures.isEmpty());
        const Endpoint relayed = run.client.relayedAddress();
        QCOMPARE(relayed.address, QHostAddress(env("LAB_NET")));
        QVERIFY2(relayed.port >= 49152 && relayed.port <= 49999, qPrintable(QString::number(relayed.port)));
        QCOMPARE(run.client.mappedAddress().address, QHostAddress(env("LAB_PUBLIC")));
        QVERIFY(run.client.mappedAddress().port != 0);
        QVERIFY(run.client.lifetime() > 0);
        QVERIFY(relayHolds(relayed.port));

        run.client.release();
        QVERIFY(run.releasedSpy.wait(3000));
        QVERIFY(!run.client.isAllocated());
        QTRY_VERIFY_WITH_TIMEOUT(!relayHolds(relayed.port), 3000);
    }

    // The end of the client's life gives the allocation back too, without waiting.
    void destroyedReleases()
    {
        startRelay();
        quint16 port = 0;
        {
            Client run;
            QVERIFY(allocate(run));
            port = run.client.relayedAddress().port;
            QVERIFY(relayHolds(port));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!relayHolds(port), 3000);
    }

    // A wrong password: the refusal told once, never tried again, and the password in no text.
    void wrongPassword()
    {
        startRelay();
        Client run;
        const QString wrong = QStringLiteral("not-the-password");
        run.client.start(labServer(wrong));
        QTRY_COMPARE_WITH_TIMEOUT(run.failures.size(), 1, 5000);
        QCOMPARE(run.failures.first(), TurnClient::Failure::CredentialsRefused);
        QCOMPARE(run.tryingAgain.first(), false);
        QVERIFY2(run.texts.first().contains(QStringLiteral("refuses the user name or password")),
                 qPrintable(run.texts.first()));
        QVERIFY(run.texts.first().contains(env("LAB_NET")));
        QVERIFY(!run.texts.first().contains(wrong));
        QTest::qWait(2000);
        QCOMPARE(run.failures.size(), 1);
        QVERIFY(!run.client.isAllocated());
    }

    // A peer reaches the host through the relayed address once the host has a permission for the
    // peer's address, both ways, by Send and Data indications or over a bound channel; a peer without
    // a permission reaches nothing.
    void dataPath_data()
    {
        QTest::addColumn<bool>("channel");
        QTest::newRow("Send and Data indications") << false;
        QTest::newRow("ChannelData") << true;
    }
    void dataPath()
    {
        QFETCH(bool, channel);
        startRelay();
        Peer peer(env("LAB_PEER"));
        Peer stranger(env("LAB_PEER2"));
        QVERIFY(peer.bound && stranger.bound);
        Client run;
        QVERIFY(allocate(run));
        const Endpoint relayed = run.client.relayedAddress();

        // No permission yet: the relay drops the peer's datagrams, and the client sends none.
        peer.sendTo(relayed, "before");
        QVERIFY(!run.client.send("to nobody", peer.endpoint()));
        QTest::qWait(500);
        QVERIFY(run.received.isEmpty());

        if (channel) {
            QVERIFY(run.client.bindChannel(peer.endpoint()));
            QVERIFY(run.channelSpy.wait(3000));
        } else {
            QVERIFY(run.client.permit(peer.endpoint().address));
            QVERIFY(run.permissionSpy.wait(3000));
        }
        // 200 datagrams of 1,000 bytes each way, each one whole.
        constexpr int kCount = 200;
        for (int i = 0; i < kCount; ++i) {
            peer.sendTo(relayed, pattern(1000, i));
            QVERIFY(run.client.send(pattern(1000, 1000 + i), peer.endpoint()));
            if (i % 20 == 19)
                QTest::qWait(5);
        }
        QTRY_COMPARE_WITH_TIMEOUT(run.received.size(), kCount, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received.size(), kCount, 5000);
        for (int i = 0; i < kCount; ++i) {
            QCOMPARE(run.received[i], pattern(1000, i));
            QCOMPARE(peer.received[i], pattern(1000, 1000 + i));
        }
        QCOMPARE(run.from, peer.endpoint());
        QCOMPARE(peer.from, relayed);
        const TurnClient::Counters& counters = run.client.counters();
        QCOMPARE(channel ? counters.receivedChannelData : counters.receivedIndications, quint64(kCount));
        QCOMPARE(channel ? counters.sentChannelData : counters.sentIndications, quint64(kCount));

        // The other address has no permission: nothing of it comes through.
        stranger.sendTo(relayed, "stranger");
        QVERIFY(!run.client.send("to the stranger", stranger.endpoint()));
        QTest::qWait(500);
        QCOMPARE(run.received.size(), kCount);
        QVERIFY(stranger.received.isEmpty());
        run.client.release();
        QVERIFY(run.releasedSpy.wait(3000));
    }

    // The relay grants short lifetimes here: the client's Refresh keeps the allocation, and its
    // CreatePermission and ChannelBind keep the peers, past several lifetimes; a nonce that goes
    // stale on the way is taken and the request sent again.
    void refreshes()
    {
        startRelay({"--max-allocate-lifetime=6", "--permission-lifetime=4", "--channel-lifetime=6",
                    "--stale-nonce=3"});
        TurnClient::Timing timing = turntest::quickTiming();
        timing.permissionRefresh = 2s;
        timing.channelRefresh = 3s;
        timing.requestedLifetime = 6;
        Client run(timing);
        QVERIFY(allocate(run));
        qInfo("lifetime granted: %u s", run.client.lifetime());
        QVERIFY(run.client.lifetime() <= 6);
        const Endpoint relayed = run.client.relayedAddress();
        Peer peer(env("LAB_PEER"));
        Peer channelPeer(env("LAB_PEER2"));
        QVERIFY(peer.bound && channelPeer.bound);
        QVERIFY(run.client.permit(peer.endpoint().address));
        QVERIFY(run.client.bindChannel(channelPeer.endpoint()));
        QTRY_VERIFY_WITH_TIMEOUT(run.permissionSpy.count() >= 1 && run.channelSpy.count() >= 1, 3000);
        QElapsedTimer clock;
        clock.start();
        int round = 0;
        while (clock.elapsed() < 15000) {
            const qsizetype before = run.received.size();
            peer.sendTo(relayed, pattern(100, round));
            channelPeer.sendTo(relayed, pattern(100, 500 + round));
            QTRY_COMPARE_WITH_TIMEOUT(run.received.size(), before + 2, 2000);
            QVERIFY(relayHolds(relayed.port));
            QTest::qWait(1000);
            ++round;
        }
        QVERIFY(run.failures.isEmpty());
        QCOMPARE(run.allocatedSpy.count(), 1);
        QCOMPARE(run.client.relayedAddress(), relayed);
        QVERIFY(run.client.counters().receivedChannelData > 0);
        qInfo("stale nonces renewed: %llu", run.client.counters().staleNonces);
        QVERIFY(run.client.counters().staleNonces > 0);
        run.client.release();
        QVERIFY(run.releasedSpy.wait(3000));
        QTRY_VERIFY_WITH_TIMEOUT(!relayHolds(relayed.port), 3000);
    }

    // No relay: told at once (nothing listens there) and tried again, with back-off, until it is
    // there; then allocated, with no further failure.
    void relayDown()
    {
        Client run;
        run.client.start(labServer());
        QTRY_VERIFY_WITH_TIMEOUT(run.failures.size() >= 1, 3000);
        QCOMPARE(run.failures.first(), TurnClient::Failure::NothingListens);
        QVERIFY(run.tryingAgain.first());
        QVERIFY2(run.texts.first().contains(QStringLiteral("%1:3478").arg(env("LAB_NET"))),
                 qPrintable(run.texts.first()));
        QTRY_VERIFY_WITH_TIMEOUT(run.failures.size() >= 2, 3000);
        startRelay();
        QVERIFY(QTest::qWaitFor([&] { return run.client.isAllocated(); }, 5000));
        const qsizetype failures = run.failures.size();
        QTest::qWait(500);
        QCOMPARE(run.failures.size(), failures);
    }

    // The relay goes away under an allocation: the next refresh finds it gone, the client says so
    // and allocates again once it is back, with the peer's permission asked for anew.
    void relayRestarted()
    {
        startRelay({"--max-allocate-lifetime=4"});
        TurnClient::Timing timing = turntest::quickTiming();
        timing.requestedLifetime = 4;
        Client run(timing);
        QVERIFY(allocate(run));
        Peer peer(env("LAB_PEER"));
        QVERIFY(peer.bound);
        QVERIFY(run.client.permit(peer.endpoint().address));
        QVERIFY(run.permissionSpy.wait(3000));
        stopRelay();
        QTRY_VERIFY_WITH_TIMEOUT(!run.failures.isEmpty(), 6000);
        QVERIFY(run.tryingAgain.first());
        startRelay({"--max-allocate-lifetime=4"});
        QTRY_COMPARE_WITH_TIMEOUT(run.allocatedSpy.count(), 2, 8000);
        QTRY_COMPARE_WITH_TIMEOUT(run.permissionSpy.count(), 2, 3000);
        peer.sendTo(run.client.relayedAddress(), "again");
        QTRY_COMPARE_WITH_TIMEOUT(run.received.size(), 1, 3000);
        QCOMPARE(run.received.first(), QByteArray("again"));
    }

    // A user with one allocation already: the second is refused with the quota, told and tried
    // again, and granted once the first is given back.
    void quota()
    {
        startRelay({"--user-quota=1"});
        Client first;
        QVERIFY(allocate(first));
        Client second;
        second.client.start(labServer());
        QTRY_VERIFY_WITH_TIMEOUT(!second.failures.isEmpty(), 5000);
        QCOMPARE(second.failures.first(), TurnClient::Failure::QuotaReached);
        QVERIFY(second.tryingAgain.first());
        QVERIFY2(second.texts.first().contains(QStringLiteral("no allocation left")),
                 qPrintable(second.texts.first()));
        first.client.release();
        QVERIFY(first.releasedSpy.wait(3000));
        QVERIFY(QTest::qWaitFor([&] { return second.client.isAllocated(); }, 8000));
    }
};

QTEST_GUILESS_MAIN(TestTurnLab)
#include "test_turn_lab.moc"
