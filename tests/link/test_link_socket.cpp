// The link's socket on real sockets on the loopback of the test's own namespace, over IPv4 and
// IPv6: many datagrams in and many out, in order and intact, in few system calls on Linux (several
// datagrams a receive call, a turn's sends in one call, a run to one address as one GSO message, and
// what GSO sent arriving as one GRO buffer at another link socket); what waits when the socket goes;
// a socket connected to one peer (the relay's): only its datagrams come in, a run of sends to it goes
// in few calls, and "port unreachable" from a peer where nothing listens is told; and, with the loopback
// paced (with-paced-loopback.sh), a send buffer that fills: what waits goes in order once there is room, and
// what is past the bound is refused, not lost silently.

#include "link/link_socket.h"
#include "under_wine.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <memory>
#include <vector>

using namespace brindock::link;
using Endpoint = LinkSocket::Endpoint;

namespace
{

// A datagram that says which it is: its number in bytes 1-4 and a filling from it. The first byte
// keeps it from looking like STUN, so the link's socket hands it on as a packet.
QByteArray numbered(int index, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    bytes[0] = 'Q';
    for (int i = 0; i < 4; ++i)
        bytes[1 + i] = static_cast<char>((index >> (8 * i)) & 0xff);
    for (int i = 5; i < size; ++i)
        bytes[i] = static_cast<char>((index * 7 + i) & 0xff);
    return bytes;
}

struct Sent {
    int index;
    int size;
};

// What the datagrams that came in were, against what went, in order.
bool sameInOrder(const std::vector<QByteArray>& got, const std::vector<Sent>& sent)
{
    if (got.size() != sent.size()) {
        qWarning("%zu datagrams came of %zu", got.size(), sent.size());
        return false;
    }
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != numbered(sent[i].index, sent[i].size)) {
            qWarning("datagram %zu is not the one sent (%lld bytes, %d sent)", i,
                     static_cast<long long>(got[i].size()), sent[i].size);
            return false;
        }
    }
    return true;
}

// A link socket bound on every address, keeping a copy of each packet handed on.
struct LinkEnd {
    LinkSocket socket{nullptr};
    std::vector<QByteArray> got;
    std::vector<Endpoint> from;

    LinkEnd()
    {
        if (!socket.bind(0))
            qFatal("the link socket cannot be bound: %s", qPrintable(socket.error()));
        socket.setPacketHandler([this](const QByteArray& bytes, const Endpoint& sender) {
            got.emplace_back(bytes.constData(), bytes.size());
            from.push_back(sender);
        });
    }
};

// A plain socket on one loopback address, keeping what comes in.
struct PlainEnd {
    QUdpSocket socket;
    std::vector<QByteArray> got;

    explicit PlainEnd(const QHostAddress& address)
    {
        if (!socket.bind(address, 0))
            qFatal("the plain socket cannot be bound: %s", qPrintable(socket.errorString()));
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams())
                got.push_back(socket.receiveDatagram().data());
        });
    }
    Endpoint endpoint() const { return {socket.localAddress(), socket.localPort()}; }
};

void addFamilies()
{
    QTest::addColumn<QString>("loopback");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

} // namespace

class TestLinkSocket : public QObject
{
    Q_OBJECT
private slots:
    void manyIn_data() { addFamilies(); }
    void manyIn()
    {
        QFETCH(QString, loopback);
        const QHostAddress address(loopback);
        LinkEnd receiver;
        PlainEnd sender(address);
        const Endpoint to{address, receiver.socket.port()};
        // Rounds that the receiver's system buffer holds whole, sent before its loop runs, so that
        // each round waits in the system for the socket's next read; the sizes step over each other.
        const int sizes[] = {1200, 1452, 5, 700, 1452, 1452, 64, 1300};
        std::vector<Sent> sent;
        int index = 0;
        for (int round = 0; round < 8; ++round) {
            for (int i = 0; i < 48; ++i, ++index) {
                const int size = sizes[index % std::size(sizes)];
                QCOMPARE(sender.socket.writeDatagram(numbered(index, size), to.address, to.port), size);
                sent.push_back({index, size});
            }
            QTRY_COMPARE_WITH_TIMEOUT(receiver.got.size(), sent.size(), 5000);
        }
        // The largest datagram there is comes whole.
        QCOMPARE(sender.socket.writeDatagram(numbered(index, 65507), to.address, to.port), 65507);
        sent.push_back({index, 65507});
        QTRY_COMPARE_WITH_TIMEOUT(receiver.got.size(), sent.size(), 5000);
        QVERIFY(sameInOrder(receiver.got, sent));
        for (const Endpoint& from : receiver.from)
            QCOMPARE(from, (Endpoint{address, sender.socket.localPort()}));
        const DatagramSocket::Counters& counters = receiver.socket.socketCounters();
        QCOMPARE(counters.received, quint64(sent.size()));
        QCOMPARE(counters.truncated, quint64(0));
#ifdef Q_OS_LINUX
        // 48 datagrams waiting, 16 a call.
        QVERIFY2(counters.receiveCalls <= counters.received / 8,
                 qPrintable(QStringLiteral("%1 calls for %2 datagrams")
                                .arg(counters.receiveCalls)
                                .arg(counters.received)));
#endif
    }

    void manyOut_data()
    {
        addFamilies();
    }
    void manyOut()
    {
        QFETCH(QString, loopback);
        const QHostAddress address(loopback);
        LinkEnd sender;
        PlainEnd plain(address); // the system cuts what GSO sent into its datagrams
        LinkEnd link;            // GRO: what GSO sent may come as one buffer, cut by the socket
        const Endpoint toPlain = plain.endpoint();
        const Endpoint toLink{address, link.socket.port()};
        std::vector<Sent> sentPlain;
        std::vector<Sent> sentLink;
        int index = 0;
        const auto send = [&](const Endpoint& to, std::vector<Sent>& sent, int count, int size) {
            for (int i = 0; i < count; ++i, ++index) {
                QVERIFY(sender.socket.send(numbered(index, size), to));
                sent.push_back({index, size});
            }
        };
        for (int round = 0; round < 4; ++round) {
            // One turn of the loop: runs of full packets with a shorter one closing a run, the two
            // destinations in between, as a flush of two connections gives them.
            send(toPlain, sentPlain, 30, 1452);
            send(toPlain, sentPlain, 1, 300);
            send(toLink, sentLink, 12, 1200);
            send(toLink, sentLink, 1, 100);
            send(toPlain, sentPlain, 6, 1452);
            send(toLink, sentLink, 3, 1400);
            send(toPlain, sentPlain, 1, 1452);
            QTRY_COMPARE_WITH_TIMEOUT(plain.got.size(), sentPlain.size(), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(link.got.size(), sentLink.size(), 5000);
        }
        QVERIFY(sameInOrder(plain.got, sentPlain));
        QVERIFY(sameInOrder(link.got, sentLink));
        for (const Endpoint& from : link.from)
            QCOMPARE(from, (Endpoint{address, sender.socket.port()}));
        const DatagramSocket::Counters& out = sender.socket.socketCounters();
        QCOMPARE(out.sent, quint64(sentPlain.size() + sentLink.size()));
        QCOMPARE(out.sendFailed, quint64(0));
#ifdef Q_OS_LINUX
        // Each turn's 54 datagrams in one call, as 5 messages (one a run).
        QCOMPARE(out.sendCalls, quint64(4));
        QCOMPARE(out.sendMessages, quint64(4 * 5));
        const DatagramSocket::Counters& in = link.socket.socketCounters();
        QCOMPARE(in.received, quint64(sentLink.size()));
        QVERIFY2(
            in.receiveCalls < in.received / 4,
            qPrintable(QStringLiteral("%1 calls for %2 datagrams").arg(in.receiveCalls).arg(in.received)));
#endif
    }

    // Connected to one peer, as the relay client is to its relay: what another sends is not taken,
    // what the peer sends is, and the sends to it go out together.
    void connectedTakesOnlyItsPeer_data()
    {
        addFamilies();
    }
    void connectedTakesOnlyItsPeer()
    {
        QFETCH(QString, loopback);
        const QHostAddress address(loopback);
        PlainEnd peer(address);
        PlainEnd stranger(address);
        std::vector<QByteArray> got;
        std::vector<Endpoint> from;
        DatagramSocket socket([&](const QByteArray& bytes, const Endpoint& sender) {
            got.emplace_back(bytes.constData(), bytes.size());
            from.push_back(sender);
        });
        QVERIFY(socket.bind(0));
        QVERIFY2(socket.connectTo(peer.endpoint()), qPrintable(socket.error()));
        const Endpoint to{address, socket.port()};
        QCOMPARE(stranger.socket.writeDatagram(numbered(0, 100), to.address, to.port), 100);
        QCOMPARE(peer.socket.writeDatagram(numbered(1, 100), to.address, to.port), 100);
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), size_t(1), 5000);
        QTest::qWait(50);
        QCOMPARE(got.size(), size_t(1));
        QCOMPARE(got.front(), numbered(1, 100));
        QCOMPARE(from.front(), peer.endpoint());

        std::vector<Sent> sent;
        for (int i = 0; i < 40; ++i) {
            QVERIFY(socket.send(numbered(i, 1456), peer.endpoint()));
            sent.push_back({i, 1456});
        }
        QTRY_COMPARE_WITH_TIMEOUT(peer.got.size(), sent.size(), 5000);
        QVERIFY(sameInOrder(peer.got, sent));
        QCOMPARE(socket.counters().sent, quint64(sent.size()));
#ifdef Q_OS_LINUX
        QCOMPARE(socket.counters().sendCalls, quint64(1));
#endif
    }

    // Connected to a port where nothing listens: the ICMP answer is told, once a datagram has gone.
    void connectedToNothingIsRefused_data()
    {
        addFamilies();
    }
    void connectedToNothingIsRefused()
    {
        if (runningUnderWine())
            QSKIP("Wine does not pass a UDP socket's ICMP \"port unreachable\" on");
        QFETCH(QString, loopback);
        const QHostAddress address(loopback);
        Endpoint nobody;
        {
            PlainEnd gone(address);
            nobody = gone.endpoint();
        }
        DatagramSocket socket([](const QByteArray&, const Endpoint&) {});
        QSignalSpy refused(&socket, &DatagramSocket::refused);
        QVERIFY(socket.bind(0));
        QVERIFY2(socket.connectTo(nobody), qPrintable(socket.error()));
        QVERIFY(socket.send(numbered(0, 100), nobody));
        QTRY_VERIFY_WITH_TIMEOUT(refused.count() > 0, 5000);
    }

    // A connection's last words are sent just before its socket goes: what waits goes then.
    void closingSocketSendsWhatWaits()
    {
        PlainEnd receiver(QHostAddress::LocalHost);
        auto sender = std::make_unique<LinkSocket>(nullptr);
        QVERIFY(sender->bind(0));
        std::vector<Sent> sent;
        for (int i = 0; i < 20; ++i) {
            QVERIFY(sender->send(numbered(i, 200 + i), receiver.endpoint()));
            sent.push_back({i, 200 + i});
        }
        sender.reset();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.got.size(), sent.size(), 5000);
        QVERIFY(sameInOrder(receiver.got, sent));
    }

    // What a turn sends goes out as the loop is about to wait, in one system call: the loop's next
    // poll already sees it arrive, with no turn of its own to send it.
    void sendsGoBeforeTheLoopWaits()
    {
#ifndef Q_OS_LINUX
        QSKIP("the gathered sends are Linux's: elsewhere the socket is a QUdpSocket that sends at once");
#endif
        PlainEnd receiver(QHostAddress::LocalHost);
        LinkSocket sender(nullptr);
        QVERIFY(sender.bind(0));
        std::vector<Sent> sent;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(sender.send(numbered(i, 100 + i), receiver.endpoint()));
            sent.push_back({i, 100 + i});
        }
        QCOMPARE(sender.socketCounters().sendCalls, 0u);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCOMPARE(sender.socketCounters().sendCalls, 1u);
        QVERIFY(sameInOrder(receiver.got, sent));
    }

    // With the loopback paced, the system's send buffer fills: the socket waits for room and sends
    // the rest in order; past its bound it refuses, and what it refused is all that is missing.
    void fullSendBufferKeepsOrder()
    {
        if (qEnvironmentVariableIsEmpty("BRINDOCK_PACED_LOOPBACK"))
            QSKIP("needs the paced loopback of tests/link/with-paced-loopback.sh (ctest "
                  "test_link_socket_full)");
        PlainEnd receiver(QHostAddress::LocalHost);
        receiver.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
        LinkEnd sender;
        std::vector<Sent> sent;
        int index = 0;
        for (; index < 1500; ++index) {
            QVERIFY(sender.socket.send(numbered(index, 1200), receiver.endpoint()));
            sent.push_back({index, 1200});
        }
        const DatagramSocket::Counters& counters = sender.socket.socketCounters();
        QVERIFY2(counters.waitedWritable > 0, "the system's send buffer never filled");
        int refused = 0;
        for (int i = 0; i < DatagramSocket::kMaxQueued; ++i, ++index) {
            if (sender.socket.send(numbered(index, 1200), receiver.endpoint()))
                sent.push_back({index, 1200});
            else
                ++refused;
        }
        QVERIFY2(refused > 0, "nothing was refused past the bound");
        QCOMPARE(counters.queueFull, quint64(refused));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.got.size(), sent.size(), 30000);
        QVERIFY(sameInOrder(receiver.got, sent));
        QCOMPARE(counters.sent, quint64(sent.size()));
        QCOMPARE(counters.sendFailed, quint64(0));
    }
};

QTEST_GUILESS_MAIN(TestLinkSocket)
#include "test_link_socket.moc"
