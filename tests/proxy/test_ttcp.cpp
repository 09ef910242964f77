// The TCP link on real sockets: its states, its errors, and that no byte is ever lost.
#include "base/error.h"
#include "base/ports.h"
#include "link_state.h"
#include "play_ends.h"
#include "sockets/kernel_pipe.h"
#include "sockets/native_socket.h"
#include "sockets/socket_error.h"
#include "sockets/tdaemon.h"
#include "sockets/ttcp.h"
#include "stream_peer.h"
#include "ttcp_inspector.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>
#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#include <sys/socket.h>
#endif
#include <vector>

using brindock::kGamePort;
namespace wsa = brindock::wsa;

namespace
{

// Every state event of a link, with the bytes it had received when the event came.
struct LinkLog {
    QList<TTcp::LinkState> states;
    std::vector<qint64> receivedAtState;
    std::vector<int> errors;
    std::vector<QString> order; // "state kConnected" / "error N"
    QByteArray received;

    void watch(TTcp& link)
    {
        watchStates(link);
        QObject::connect(&link, &TTcp::OnReceive, &link, [this, &link] {
            QByteArray data;
            link.Receive(data);
            received += data;
        });
    }
    // States and errors only, for a link whose bytes someone else takes.
    void watchStates(TTcp& link)
    {
        QObject::connect(&link, &TTcp::OnState, &link, [this, &link] {
            states.push_back(linkState(link));
            receivedAtState.push_back(received.size());
            order.push_back(QStringLiteral("state ") + QString::fromLatin1(linkStateName(link.State())));
        });
        QObject::connect(&link, &TTcp::OnError, &link, [this](int number, const QString&) {
            errors.push_back(number);
            order.push_back(QStringLiteral("error %1").arg(number));
        });
    }
};

QByteArray pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + static_cast<quint32>(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = static_cast<char>(x);
    }
    return bytes;
}

// A peer that takes the link's connection and does what the test tells it, on whatever port the
// system gives it.
struct Peer {
    QTcpServer server;
    std::unique_ptr<QTcpSocket> socket;

    void listen(const char* address)
    {
        QVERIFY(server.listen(QHostAddress(QString::fromLatin1(address)), 0));
    }
    quint16 port() const { return server.serverPort(); }
    bool take()
    {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(5000))
            return false;
        socket.reset(server.nextPendingConnection());
        socket->setParent(nullptr);
        return true;
    }
};

// Reads a bare connected handle that nothing of Qt watches until the end of the stream (true), or
// gives up after timeoutMs (false), running the loop between reads. Under Wine a Qt socket that
// has ended its own sending side is no longer told of bytes that still wait once the peer ends too,
// so a peer that half-closes reads beneath Qt.
bool readToEnd(qintptr handle, QByteArray& got, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    char buffer[64 << 10];
#ifdef Q_OS_WIN
    u_long nonBlocking = 1;
    ::ioctlsocket(static_cast<SOCKET>(handle), FIONBIO, &nonBlocking);
#endif
    while (clock.elapsed() < timeoutMs) {
#ifdef Q_OS_WIN
        const int n = ::recv(static_cast<SOCKET>(handle), buffer, sizeof buffer, 0);
        const bool waiting = n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
        const ssize_t n = ::recv(static_cast<int>(handle), buffer, sizeof buffer, MSG_DONTWAIT);
        const bool waiting = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
#endif
        if (n == 0)
            return true;
        if (n > 0)
            got.append(buffer, n);
        else if (waiting)
            QTest::qWait(2);
        else
            return false;
    }
    return false;
}

// Whether the system moves bytes between sockets itself, and otherwise says why once.
bool systemForwards()
{
    if (brindock::KernelPipe::supported())
        return true;
    static const bool told = [] {
        qInfo("Not checked here that heavy streams go through the system: this system has no such "
              "path, the links copy the bytes");
        return true;
    }();
    return !told;
}

// Two links that relay for each other as the proxy's handlers join them, between a game that joins
// the local link and a host that the server link connects to.
struct RelayPair {
    TDaemon listener{QHostAddress::LocalHost};
    StreamPeerListener hostListener;
    TTcp local;
    TTcp server;
    LinkLog localLog;
    LinkLog serverLog;
    std::unique_ptr<StreamPeer> game;
    std::unique_ptr<StreamPeer> host;

    bool start()
    {
        local.setFlowPartner(&server);
        server.setFlowPartner(&local);
        localLog.watchStates(local);
        serverLog.watchStates(server);
        const auto relay = [](TTcp& from, TTcp& to) {
            QObject::connect(&from, &TTcp::OnReceive, &from, [&from, &to] {
                QByteArray data;
                if (to.State() == TTcp::kConnected)
                    from.Forward(to);
                else
                    from.Receive(data);
            });
        };
        relay(local, server);
        relay(server, local);
        if (!hostListener.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0))
            return false;
        server.Connect(QStringLiteral("127.0.0.2"), hostListener.serverPort(), 0, 0);
        const qintptr hostHandle = hostListener.take();
        if (hostHandle < 0)
            return false;
        host = std::make_unique<StreamPeer>(hostHandle);
        listener.Listen(0, 0, 1);
        QObject::connect(&listener, &TDaemon::OnAccept, &listener,
                         [this] { local.setSocket(listener.Accept().release()); });
        const qintptr gameHandle = StreamPeer::connectTo("127.0.0.1", listener.port());
        if (gameHandle < 0)
            return false;
        game = std::make_unique<StreamPeer>(gameHandle);
        return StreamPeer::waitFor(
            [this] { return local.State() == TTcp::kConnected && server.State() == TTcp::kConnected; }, 5000);
    }
};

} // namespace

class TestTTcp : public QObject
{
    Q_OBJECT
private slots:
    void connectRaisesEveryStateAndTellsThePeer()
    {
        Peer peer;
        peer.listen("127.0.0.2");
        TTcp link;
        LinkLog log;
        log.watch(link);
        link.Connect(QStringLiteral("127.0.0.2"), peer.port(), 0, 0);
        QTRY_COMPARE(linkState(link), TTcp::kConnected);
        QCOMPARE(log.states, (QList<TTcp::LinkState>{TTcp::kOpening, TTcp::kConnected}));
        QCOMPARE(link.Address(), QStringLiteral("127.0.0.2"));
        QVERIFY(peer.take());
    }

    void adoptingAHandleRaisesConnected()
    {
        TDaemon daemon(QHostAddress::LocalHost);
        daemon.Listen(0, 0, 1);
        TTcp link;
        LinkLog log;
        log.watch(link);
        connect(&daemon, &TDaemon::OnAccept, this, [&] { link.setSocket(daemon.Accept().release()); });
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, daemon.port());
        QTRY_COMPARE(linkState(link), TTcp::kConnected);
        QCOMPARE(log.states, QList<TTcp::LinkState>{TTcp::kConnected});
        QCOMPARE(link.Address(), QStringLiteral("127.0.0.1"));

        client.write("hello");
        QTRY_COMPARE(log.received, QByteArray("hello"));
        link.Send("back", 4, 0);
        QByteArray back;
        QTRY_COMPARE((back += client.readAll()), QByteArray("back"));
    }

    void closeRaisesClosedOnceAndAClosedLinkIgnoresClose()
    {
        Peer peer;
        peer.listen("127.0.0.2");
        TTcp link;
        LinkLog log;
        log.watch(link);
        link.Close(); // closed from the start: nothing
        QVERIFY(log.states.isEmpty());
        link.Connect(QStringLiteral("127.0.0.2"), peer.port(), 0, 0);
        QTRY_COMPARE(linkState(link), TTcp::kConnected);
        link.Close();
        QCOMPARE(linkState(link), TTcp::kClosed);
        link.Close();
        QCOMPARE(log.states, (QList<TTcp::LinkState>{TTcp::kOpening, TTcp::kConnected, TTcp::kClosed}));
        QVERIFY(peer.take());
        QTRY_COMPARE(peer.socket->state(), QAbstractSocket::UnconnectedState);
        QTest::qWait(50);
        QCOMPARE(log.states, (QList<TTcp::LinkState>{TTcp::kOpening, TTcp::kConnected, TTcp::kClosed}));
    }

    void sendOnAClosedLinkThrows()
    {
        TTcp link;
        QVERIFY_THROWS_EXCEPTION(brindock::Error, link.Send("x", 1, 0));
        QByteArray data("left over");
        QCOMPARE(link.Receive(data), 0);
        QVERIFY(data.isEmpty());
    }

    // The peer sends its last bytes and goes: every byte is raised before the end is told.
    void bytesSentBeforeThePeerEndsComeFirst()
    {
        Peer peer;
        peer.listen("127.0.0.2");
        TTcp link;
        LinkLog log;
        log.watch(link);
        link.Connect(QStringLiteral("127.0.0.2"), peer.port(), 0, 0);
        QVERIFY(peer.take());
        QTRY_COMPARE(linkState(link), TTcp::kConnected);
        const QByteArray last = pattern(3 << 20, 1);
        peer.socket->write(last);
        peer.socket->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(linkState(link), TTcp::kClosed, 10000);
        QCOMPARE(log.received.size(), last.size());
        QVERIFY(log.received == last);
        QCOMPARE(log.states.back(), TTcp::kClosed);
        QCOMPARE(log.receivedAtState.back(), last.size());
        QVERIFY(log.errors.empty());
    }

    // A reader that stalls: the link queues, the partner stops reading past the bound and starts
    // again once the queue drains, and the reader gets every byte in order. The relay takes the
    // bytes and sends them, or forwards them (inside the system where it can).
    void aStalledReaderLosesNothingAndPausesThePartner_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("receive and send") << false;
        QTest::newRow("forward") << true;
    }
    void aStalledReaderLosesNothingAndPausesThePartner()
    {
        QFETCH(bool, forward);
        Peer reader;
        reader.listen("127.0.0.2");
        Peer source;
        source.listen("127.0.0.3");
        TTcp out;
        TTcp in;
        out.setFlowPartner(&in);
        in.setFlowPartner(&out);
        // The relay: bytes from `in` go out on `out`.
        connect(&in, &TTcp::OnReceive, this, [&] {
            if (forward) {
                in.Forward(out);
                return;
            }
            QByteArray data;
            in.Receive(data);
            out.Send(data, static_cast<int>(data.size()), 0);
        });
        out.Connect(QStringLiteral("127.0.0.2"), reader.port(), 0, 0);
        in.Connect(QStringLiteral("127.0.0.3"), source.port(), 0, 0);
        QVERIFY(reader.take());
        QVERIFY(source.take());
        QTRY_COMPARE(linkState(out), TTcp::kConnected);
        QTRY_COMPARE(linkState(in), TTcp::kConnected);
        reader.socket->setReadBufferSize(4096);

        const QByteArray stream = pattern(24 << 20, 2);
        qint64 offered = 0;
        bool sawPause = false;
        qint64 maxQueue = 0;
        QElapsedTimer clock;
        clock.start();
        // The reader takes nothing for a while; the source goes on sending.
        while (clock.elapsed() < 1500) {
            if (source.socket->bytesToWrite() < (1 << 20) && offered < stream.size()) {
                const qint64 n = std::min<qint64>(256 << 10, stream.size() - offered);
                source.socket->write(stream.constData() + offered, n);
                offered += n;
            }
            sawPause = sawPause || in.readingPaused();
            maxQueue = std::max(maxQueue, out.queuedBytes());
            QTest::qWait(5);
        }
        QVERIFY(sawPause);
        QVERIFY2(maxQueue < TTcp::kQueueHighWater + TTcp::kReadBufferSize + (64 << 10),
                 qPrintable(QString::number(maxQueue)));
        QVERIFY(offered < stream.size()); // the source was held back

        // Now the reader reads; everything comes, in order.
        reader.socket->setReadBufferSize(0);
        QByteArray got;
        connect(reader.socket.get(), &QTcpSocket::readyRead, this, [&] { got += reader.socket->readAll(); });
        got += reader.socket->readAll();
        while (offered < stream.size() || got.size() < stream.size()) {
            if (offered < stream.size() && source.socket->bytesToWrite() < (1 << 20)) {
                const qint64 n = std::min<qint64>(256 << 10, stream.size() - offered);
                source.socket->write(stream.constData() + offered, n);
                offered += n;
            }
            QTest::qWait(1);
            if (clock.elapsed() > 60000)
                break;
        }
        QCOMPARE(got.size(), stream.size());
        QVERIFY(got == stream);
        QTRY_VERIFY(!in.readingPaused());
        if (forward && systemForwards())
            QVERIFY2(TTcpInspector::forwardedInSystem(in) > stream.size() / 2,
                     qPrintable(QString::number(TTcpInspector::forwardedInSystem(in))));
    }

    // Close with bytes still queued: the peer reads them all, then the end of the stream.
    void closeDeliversWhatIsQueued()
    {
        Peer reader;
        reader.listen("127.0.0.2");
        TTcp link;
        link.Connect(QStringLiteral("127.0.0.2"), reader.port(), 0, 0);
        QVERIFY(reader.take());
        QTRY_COMPARE(linkState(link), TTcp::kConnected);
        reader.socket->setReadBufferSize(4096);
        // The peer talks too: closing with its bytes unread must not reset the connection.
        reader.socket->write(pattern(64 << 10, 7));
        const QByteArray stream = pattern(6 << 20, 3);
        link.Send(stream, static_cast<int>(stream.size()), 0);
        QVERIFY(link.queuedBytes() > 0);
        QTest::qWait(20);
        link.Close();
        QCOMPARE(linkState(link), TTcp::kClosed);
        QCOMPARE(link.lingeringConnections(), 1);

        reader.socket->setReadBufferSize(0);
        QByteArray got;
        connect(reader.socket.get(), &QTcpSocket::readyRead, this, [&] { got += reader.socket->readAll(); });
        got += reader.socket->readAll();
        QTRY_COMPARE_WITH_TIMEOUT(reader.socket->state(), QAbstractSocket::UnconnectedState, 10000);
        got += reader.socket->readAll();
        QCOMPARE(got.size(), stream.size());
        QVERIFY(got == stream);
        QTRY_COMPARE(link.lingeringConnections(), 0);
    }

    // The peer ends its sending side but goes on reading (Qt cannot half-close and ends the whole
    // connection): the link ends, and what was still queued for the peer reaches it all the same.
    void aPeerThatStopsSendingStillGetsWhatWasQueued()
    {
        TDaemon listener(QHostAddress(QStringLiteral("127.0.0.2")));
        listener.Listen(0, 0, 1);
        qintptr reader = -1;
        const auto closeReader = qScopeGuard([&] { brindock::native::closeHandle(reader); });
        connect(&listener, &TDaemon::OnAccept, this, [&] { reader = listener.Accept().release(); });
        TTcp link;
        LinkLog log;
        log.watch(link);
        link.Connect(QStringLiteral("127.0.0.2"), listener.port(), 0, 0);
        QTRY_VERIFY(reader >= 0);
        QTRY_COMPARE(linkState(link), TTcp::kConnected);
        const QByteArray first = pattern(64 << 10, 5);
        QCOMPARE(brindock::native::sendSome(reader, first.constData(), first.size()), first.size());
        QTRY_COMPARE(log.received.size(), first.size());
        // The reader reads nothing yet, so the link's queue fills.
        const QByteArray stream = pattern(6 << 20, 6);
        for (qsizetype at = 0; at < stream.size(); at += 1 << 20)
            link.Send(stream.mid(at, 1 << 20), 1 << 20, 0);
        QVERIFY(link.queuedBytes() > 0);
        brindock::native::shutdownSending(reader);
        QTRY_COMPARE(linkState(link), TTcp::kClosed);
        QVERIFY(log.errors.empty());

        QByteArray got;
        QVERIFY2(readToEnd(reader, got, 10000), "the stream did not end in order");
        QCOMPARE(got.size(), stream.size());
        QVERIFY(got == stream);
    }

    void errorsAreToldBeforeTheEnd_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("number");
        // Nothing listens on 7010 in the test's private network namespace.
        QTest::newRow("refused") << ""
                                 << "127.0.0.2" << 7010 << wsa::kConnectionRefused;
        QTest::newRow("host unreachable") << "unreachable-route"
                                          << "198.51.100.7" << int(kGamePort) << wsa::kHostUnreachable;
        QTest::newRow("timed out") << "silent-route"
                                   << "203.0.113.9" << int(kGamePort) << wsa::kTimedOut;
        QTest::newRow("host not found") << ""
                                        << "no-such-host.invalid" << int(kGamePort) << wsa::kHostNotFound;
    }
    void errorsAreToldBeforeTheEnd()
    {
        QFETCH(QString, setup);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, number);
#ifdef Q_OS_WIN
        if (!setup.isEmpty())
            QSKIP("needs a private Linux network namespace");
#else
        if (setup == QLatin1String("unreachable-route")) {
            // No packet leaves: the private namespace's own routing table refuses the address.
            if (QProcess::execute(QStringLiteral("ip"),
                                  {"route", "replace", "unreachable", "198.51.100.0/24"}) != 0)
                QSKIP("cannot change the routing table here (no private network namespace)");
        } else if (setup == QLatin1String("silent-route")) {
            // Requests to this address loop back and are dropped unanswered, so the connect times
            // out. Nothing leaves the private namespace.
            if (QProcess::execute(QStringLiteral("ip"),
                                  {"route", "replace", "203.0.113.0/24", "dev", "lo"}) != 0)
                QSKIP("cannot change the routing table here (no private network namespace)");
        }
#endif
        TTcp link;
        LinkLog log;
        log.watch(link);
        link.setConnectTimeout(1500);
        link.Connect(host, static_cast<quint16>(port), 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!log.states.isEmpty() && log.states.back() == TTcp::kClosed, 10000);
        QCOMPARE(log.errors, (std::vector<int>{number}));
        QCOMPARE(log.order.back(), QStringLiteral("state kClosed"));
        QCOMPARE(log.order.at(log.order.size() - 2), QStringLiteral("error %1").arg(number));
    }

    // Each end is passed on as it came: a half-close after every byte before it, with the other
    // direction going on until it ends too; a reset as a reset. Each link reports its end once its
    // whole connection is done.
    void endsArePassedOn_data()
    {
        QTest::addColumn<QString>("first"); // who ends first: game, host, or both at once
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("the game half-closes, then the host sends") << "game"
                                                                   << "half-close" << qint64(8 << 20);
        QTest::newRow("the host half-closes, then the game sends") << "host"
                                                                   << "half-close" << qint64(8 << 20);
        QTest::newRow("both half-close after sending") << "both"
                                                       << "half-close" << qint64(16 << 20);
        QTest::newRow("the game resets") << "game"
                                         << "reset" << qint64(64 << 10);
        QTest::newRow("the host resets") << "host"
                                         << "reset" << qint64(64 << 10);
        // Heavy streams go through the system: its ends and resets are passed on all the same.
        QTest::newRow("the game resets after a heavy stream") << "game"
                                                              << "reset" << qint64(8 << 20);
        QTest::newRow("the host resets after a heavy stream") << "host"
                                                              << "reset" << qint64(8 << 20);
    }
    void endsArePassedOn()
    {
        QFETCH(QString, first);
        QFETCH(QString, how);
        QFETCH(qint64, bytes);
        RelayPair r;
        QVERIFY(r.start());
        playEnds(*r.game, *r.host, first, how, bytes, 30000, [&] {
            // The links are still up for the other way.
            QCOMPARE(linkState(r.local), TTcp::kConnected);
            QCOMPARE(linkState(r.server), TTcp::kConnected);
        });
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(linkState(r.local), TTcp::kClosed);
        QTRY_COMPARE(linkState(r.server), TTcp::kClosed);
        QCOMPARE(r.serverLog.states.count(TTcp::kClosed), 1);
        QCOMPARE(r.localLog.states.count(TTcp::kClosed), 1);
        const bool gameFirst = first != QLatin1String("host");
        const LinkLog& enderLog = gameFirst ? r.localLog : r.serverLog;
        const LinkLog& otherLog = gameFirst ? r.serverLog : r.localLog;
        if (how == QLatin1String("reset"))
            QCOMPARE(enderLog.errors, std::vector<int>{wsa::kConnectionReset});
        else
            QVERIFY(enderLog.errors.empty());
        QVERIFY(otherLog.errors.empty());
        if (bytes >= (8 << 20) && systemForwards()) {
            const TTcp& enderLink = gameFirst ? r.local : r.server;
            const TTcp& otherLink = gameFirst ? r.server : r.local;
            QVERIFY(TTcpInspector::forwardedInSystem(enderLink) > bytes / 2);
            if (how != QLatin1String("reset"))
                QVERIFY(TTcpInspector::forwardedInSystem(otherLink) > bytes / 2);
        }
    }

    // The game ends its side after bytes each way while the host keeps its end open: the other way
    // goes on while bytes move, and once nothing waits to be handed on and nothing has moved for the
    // idle time, both links close (the game's first), so a leave is told although the host never
    // ends. Nothing queued for a slow reader is cut off.
    void aLeaveIsToldWhileTheHostKeepsItsEndOpen_data()
    {
        QTest::addColumn<QString>("after"); // what the host does after the game's end
        QTest::newRow("the host stays silent") << "silent";
        QTest::newRow("the host keeps sending for a while") << "sending";
        QTest::newRow("a slow reader with a full queue") << "slow reader";
    }
    void aLeaveIsToldWhileTheHostKeepsItsEndOpen()
    {
        QFETCH(QString, after);
        RelayPair r;
        QStringList closedFirst;
        for (TTcp* link : {&r.local, &r.server})
            QObject::connect(link, &TTcp::OnState, link, [&, link] {
                if (link->State() == TTcp::kClosed)
                    closedFirst.append(link == &r.local ? QStringLiteral("local") : QStringLiteral("server"));
            });
        QVERIFY(r.start());
        const qint64 first = 64 << 10;
        r.game->send(first, 1);
        r.host->send(first, 2);
        QVERIFY(StreamPeer::waitFor(
            [&] { return r.host->received() == first && r.game->received() == first; }, 10000));
        QElapsedTimer sinceLastByte;
        if (after == QLatin1String("slow reader"))
            r.game->setReading(false);
        r.game->end(StreamPeer::End::HalfClose);
        sinceLastByte.start();
        QVERIFY(StreamPeer::waitFor([&] { return r.host->seen() == StreamPeer::Seen::End; }, 5000));
        if (after == QLatin1String("sending")) {
            // A piece every 100 ms for 1.5 s: never idle for long, so every piece goes on.
            for (int i = 0; i < 15; ++i) {
                r.host->send(16 << 10, 3);
                QTest::qWait(100);
                QCOMPARE(linkState(r.local), TTcp::kConnected);
            }
        } else if (after == QLatin1String("slow reader")) {
            // More than the link's queue and the sockets hold: it waits for the reader, and the pair
            // stays up far past the idle time.
            r.host->send(24 << 20, 3);
            QTest::qWait(1500);
            QVERIFY(r.local.queuedBytes() > 0);
            QCOMPARE(linkState(r.local), TTcp::kConnected);
            QCOMPARE(linkState(r.server), TTcp::kConnected);
            r.game->setReading(true);
        }
        QVERIFY(StreamPeer::waitFor([&] { return r.host->sendingDone(); }, 30000));
        QVERIFY(StreamPeer::waitFor([&] { return r.game->received() == r.host->sent(); }, 30000));
        sinceLastByte.restart();
        QVERIFY(StreamPeer::waitFor([&] { return linkState(r.local) == TTcp::kClosed; }, 5000));
        const qint64 tookMs = sinceLastByte.elapsed();
        qInfo("closed %lld ms after the last byte", tookMs);
        QVERIFY2(tookMs <= 1000, qPrintable(QString::number(tookMs)));
        QTRY_COMPARE(linkState(r.server), TTcp::kClosed);
        // The game's link first, once each, with no error.
        QCOMPARE(closedFirst, (QStringList{QStringLiteral("local"), QStringLiteral("server")}));
        QVERIFY(r.localLog.errors.empty());
        QVERIFY(r.serverLog.errors.empty());
        // Every byte arrived, then the ends.
        QVERIFY(StreamPeer::waitFor([&] { return r.game->seen() != StreamPeer::Seen::Open; }, 5000));
        QCOMPARE(r.game->seen(), StreamPeer::Seen::End);
        QCOMPARE(r.game->received(), r.host->sent());
        QCOMPARE(r.game->receivedHash(), r.host->sentHash());
        QCOMPARE(r.host->receivedHash(), r.game->sentHash());
    }

    // A stream that changes between heavy bursts and small messages towards a host that has stopped
    // reading: each piece goes through the system or through the program, some of them while bytes
    // still wait on the other path, and once the host reads it gets every byte in order.
    void aStreamThatChangesPaceArrivesInOrder()
    {
        RelayPair r;
        QVERIFY(r.start());
        r.host->setReading(false);
        qint64 total = 0;
        const auto allOut = [&](int ms) {
            return StreamPeer::waitFor([&] { return r.game->sent() == total; }, ms);
        };
        // Until the host's socket, the relay's pipe and the game's socket are full: then the game is
        // held back, and what it still has goes once the host reads.
        for (int round = 0; round < 40 && allOut(1000); ++round) {
            r.game->send(256 << 10, 1);
            total += 256 << 10;
            if (!allOut(1000))
                break;
            for (int i = 0; i < 20; ++i) {
                r.game->send(64 + i, 1);
                total += 64 + i;
                QTest::qWait(1);
            }
        }
        r.host->setReading(true);
        QVERIFY(StreamPeer::waitFor([&] { return r.host->received() == total; }, 30000));
        QCOMPARE(r.host->receivedHash(), r.game->sentHash());
        if (systemForwards()) {
            const qint64 inSystem = TTcpInspector::forwardedInSystem(r.local);
            QVERIFY2(inSystem > total / 4 && inSystem < total, qPrintable(QString::number(inSystem)));
        }
    }
};

QTEST_GUILESS_MAIN(TestTTcp)
#include "test_ttcp.moc"
