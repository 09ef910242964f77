// The built brindock --headless carrying games between the simulated local game (127.0.0.1) and
// remote host (127.0.0.2): bulk both ways at once with checksums and bounded memory, and the whole
// road of one game.
#include "peer_process.h"
#include "play_ends.h"
#include "stream_peer.h"

#include <QFile>
#include <QTest>

namespace
{

const QString kLanPeer = QStringLiteral(LAN_PEER_PATH);
const QString kBrindock = QStringLiteral(BRINDOCK_PATH);

QStringList brindockArguments()
{
    return {QStringLiteral("--headless"), QStringLiteral("--server"), QStringLiteral("127.0.0.2"),
            QStringLiteral("--wine-prefix"), QStringLiteral("/nonexistent/brindock-e2e-prefix")};
}

QStringList hostArguments(const QStringList& extra)
{
    return QStringList{QStringLiteral("remote-host"), QStringLiteral("--bind"),
                       QStringLiteral("127.0.0.2:6112")} +
           extra;
}

QStringList localGameArguments(const QStringList& extra)
{
    return QStringList{QStringLiteral("local-game"), QStringLiteral("--bind"),
                       QStringLiteral("127.0.0.1:6112")} +
           extra;
}

// A number from a process's /proc status, such as its peak resident memory in KiB ("VmHWM:") or
// its thread count ("Threads:"); 0 when it cannot be read.
qint64 procStatusNumber(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    return 0;
}

bool hasLine(const LineProcess& p, const QString& line, qsizetype from = 0)
{
    return p.lines.indexOf(line, from) >= 0;
}

bool waitForConsoleLine(BrindockProcess& bridge, const QString& line, int ms = 10000)
{
    return bridge.waitForLine([&line](const QString& l) { return l == line; }, ms);
}

// One game through the program with its TCP ends played on bare sockets (ends Qt's sockets cannot
// make or tell apart): the LAN side is lan-peer's, the host's game port a listener of this test.
struct BareGame {
    explicit BareGame(const QElapsedTimer& clock) : hostLan(clock), gameLan(clock), bridge(clock) {}

    bool start()
    {
        if (!hostTcp.listen(QHostAddress(QStringLiteral("127.0.0.2")), 6112))
            return false;
        if (!hostLan.start(kLanPeer, hostArguments({"--no-tcp", "--name", "Bare"})) ||
            !hostLan.waitForEvents("ready", 1) || !gameLan.start(kLanPeer, localGameArguments({})) ||
            !gameLan.waitForEvents("ready", 1) || !bridge.start(kBrindock, brindockArguments()))
            return false;
        return join();
    }
    // A new local connection over the server link made for it.
    bool join()
    {
        const qsizetype from = bridge.lines.size();
        if (!takeHost() || !connectGame())
            return false;
        return StreamPeer::waitFor(
            [&] { return bridge.lines.indexOf("LOCAL Proxy connected! [127.0.0.1]", from) >= 0; }, 10000);
    }
    // A first exchange: kFirstExchange bytes each way (the game's of seed 1, the host's of seed 2),
    // until both sides have them.
    static constexpr qint64 kFirstExchange = 64 << 10;
    bool exchange()
    {
        game->send(kFirstExchange, 1);
        host->send(kFirstExchange, 2);
        return StreamPeer::waitFor(
            [&] { return host->received() == kFirstExchange && game->received() == kFirstExchange; }, 10000);
    }
    // The host's end of the next server link.
    bool takeHost()
    {
        const qintptr hostHandle = hostTcp.take(15000);
        if (hostHandle < 0)
            return false;
        host = std::make_unique<StreamPeer>(hostHandle);
        return true;
    }
    // The local game's connection to the program's listener.
    bool connectGame()
    {
        const qintptr gameHandle = StreamPeer::connectTo("127.0.0.1", 6112);
        if (gameHandle < 0)
            return false;
        game = std::make_unique<StreamPeer>(gameHandle);
        return true;
    }

    StreamPeerListener hostTcp;
    PeerProcess hostLan;
    PeerProcess gameLan;
    BrindockProcess bridge;
    std::unique_ptr<StreamPeer> host;
    std::unique_ptr<StreamPeer> game;
};

// The second join, over a server link of its own: its stream reaches the host whole.
void nextJoinIsWhole(BareGame& g)
{
    QVERIFY(g.join());
    g.game->send(1 << 20, 3, StreamPeer::End::HalfClose);
    QVERIFY(StreamPeer::waitFor([&] { return g.host->seen() != StreamPeer::Seen::Open; }, 20000));
    QCOMPARE(g.host->seen(), StreamPeer::Seen::End);
    QCOMPARE(g.host->receivedHash(), StreamPeer::streamHash(1 << 20, 3));
    QCOMPARE(g.hostTcp.accepted.size(), size_t(2));
}

} // namespace

class ProxyE2e : public QObject
{
    Q_OBJECT
private slots:
    void bulkBothWaysAtOnce_data()
    {
        QTest::addColumn<QStringList>("localExtra");
        QTest::addColumn<QStringList>("hostExtra");
        QTest::newRow("both read at full speed") << QStringList{} << QStringList{};
        QTest::newRow("local game reads slowly") << QStringList{"--read-rate", "12M"} << QStringList{};
        QTest::newRow("remote host reads slowly") << QStringList{} << QStringList{"--read-rate", "12M"};
    }
    void bulkBothWaysAtOnce()
    {
        QFETCH(QStringList, localExtra);
        QFETCH(QStringList, hostExtra);
        QElapsedTimer clock;
        clock.start();
        PeerProcess host(clock), game(clock);
        BrindockProcess bridge(clock);
        QVERIFY(host.start(kLanPeer,
                           hostArguments(QStringList{"--tcp", "bulk", "--bulk-bytes", "64M"} + hostExtra)));
        QVERIFY(host.waitForEvents("ready", 1));
        QVERIFY(bridge.start(kBrindock, brindockArguments()));
        QVERIFY(game.start(kLanPeer, localGameArguments(QStringList{"--join", "bulk", "--bulk-bytes", "64M",
                                                                    "--exit-when-done"} +
                                                        localExtra)));
        const qint64 pid = bridge.process.processId();
        // Under Wine the process has threads of Wine's own: the relay must add none to them.
        QVERIFY(bridge.waitForLine([](const QString&) { return true; }));
        const qint64 threadsBefore = windowsProgramUnderTest() ? procStatusNumber(pid, "Threads:") : 1;
        const qint64 residentBefore = procStatusNumber(pid, "VmRSS:");
        qInfo("resident memory of brindock before the relay: %lld KiB", residentBefore);
        qint64 peak = 0;
        qint64 threads = 0;
        QElapsedTimer waited;
        waited.start();
        while (game.process.state() != QProcess::NotRunning && waited.elapsed() < 90000) {
            peak = std::max(peak, procStatusNumber(pid, "VmHWM:"));
            threads = std::max(threads, procStatusNumber(pid, "Threads:"));
            QTest::qWait(20);
        }
        peak = std::max(peak, procStatusNumber(pid, "VmHWM:"));
        // The whole relay runs on the one loop: no thread of its own, nor one of Qt's for proxies.
        // Under Wine a thread more comes and goes in about one run in twenty of these rows, with or
        // without the link's Windows socket calls; Wine names its own threads as the program's, so
        // they cannot be told apart there and only the Linux build's count is compared.
        if (windowsProgramUnderTest())
            qInfo("threads of brindock under Wine, not compared: %lld before the relay, %lld at most",
                  threadsBefore, threads);
        else
            QCOMPARE(threads, threadsBefore);
        QVERIFY2(game.process.state() == QProcess::NotRunning, "the local game did not finish");
        QCOMPARE(game.process.exitCode(), 0);
        QVERIFY2(host.waitForEvents("bulk-done", 1),
                 qPrintable(QStringLiteral("the host's last lines:\n") +
                            host.lines.mid(host.lines.size() - 4).join('\n') +
                            QStringLiteral("\nthe bridge's last lines:\n") +
                            bridge.lines.mid(bridge.lines.size() - 4).join('\n')));

        const PeerEvent gameSent = game.events("bulk-sent").value(0);
        const PeerEvent gameGot = game.events("bulk-received").value(0);
        const PeerEvent hostSent = host.events("bulk-sent").value(0);
        const PeerEvent hostGot = host.events("bulk-received").value(0);
        QCOMPARE(gameSent["bytes"], QStringLiteral("67108864"));
        QCOMPARE(hostSent["bytes"], QStringLiteral("67108864"));
        QCOMPARE(gameGot["bytes"], QStringLiteral("67108864"));
        QCOMPARE(hostGot["bytes"], QStringLiteral("67108864"));
        QVERIFY(!gameSent["sha256"].isEmpty());
        QCOMPARE(hostGot["sha256"], gameSent["sha256"]);
        QCOMPARE(gameGot["sha256"], hostSent["sha256"]);
        QCOMPARE(gameGot["intact"], QStringLiteral("1"));
        QCOMPARE(hostGot["intact"], QStringLiteral("1"));
        QCOMPARE(host.events("bulk-done").value(0)["ok"], QStringLiteral("1"));

        qInfo("peak resident memory of brindock: %lld KiB", peak);
        QVERIFY(peak > 0);
#ifdef BRINDOCK_SANITIZE
        qInfo("not held to 64 MiB: in a sanitizer build the figure counts shadow memory and freed blocks "
              "kept in quarantine (the normal build's run holds it)");
#else
        // Under Wine the process holds Wine and the Qt DLLs before it relays anything (about 72 MiB):
        // there the relay may add half of what a whole Linux program may hold.
        const qint64 limit = windowsProgramUnderTest() ? residentBefore + 32 * 1024 : 64 * 1024;
        QVERIFY2(peak < limit, qPrintable(QStringLiteral("%1 KiB, limit %2 KiB").arg(peak).arg(limit)));
#endif
        // 128 MiB went through: the counter shows every kilobyte of it.
        QCOMPARE(bridge.status().value(QStringLiteral("kbm")), QStringLiteral("131072"));
    }

    // Announcement, server link, local join, bytes both ways, local leave with the listener back, the
    // burst and the server link's end, a second join over a new server link, the server's close, and
    // a new server link after the next announcement.
    void wholeRoadOfOneGame()
    {
        QElapsedTimer clock;
        clock.start();
        auto host = std::make_unique<PeerProcess>(clock);
        PeerProcess game(clock);
        BrindockProcess bridge(clock);
        QVERIFY(host->start(kLanPeer, hostArguments({"--tcp", "echo", "--name", "Road Test"})));
        QVERIFY(host->waitForEvents("ready", 1));
        QVERIFY(game.start(kLanPeer, localGameArguments({"--echo-count", "200", "--echo-size", "300"})));
        QVERIFY(game.waitForEvents("ready", 1));
        QVERIFY(bridge.start(kBrindock, brindockArguments()));

        // The announcement reaches the local game and brings the server link.
        QVERIFY(game.waitForEvents("gameinfo", 1));
        QVERIFY(
            bridge.waitForLine([](const QString& l) { return l == "Server Proxy connected! [127.0.0.2]"; }));
        QVERIFY(host->waitForEvents("tcp-accepted", 1));
        QCOMPARE(bridge.status().value("bulb3"), QStringLiteral("clLime"));

        // First game: join, bytes both ways (each echo checked), leave.
        game.send("join echo");
        QVERIFY(
            bridge.waitForLine([](const QString& l) { return l == "LOCAL Proxy connected! [127.0.0.1]"; }));
        QVERIFY(game.waitForEvents("echo-done", 1, 20000));
        QCOMPARE(game.events("echo-done")[0]["ok"], QStringLiteral("1"));
        QVERIFY(bridge.waitForLine([](const QString& l) { return l == "LOCAL Proxy connection CLOSED!"; }));
        const qint64 leftAt = clock.elapsed();
        // The player's leave ends the server link: the host sees its first connection end.
        QVERIFY(bridge.waitForLine([](const QString& l) { return l == "Server Proxy connection CLOSED!"; }));
        QVERIFY(host->waitForEvents("tcp-closed", 1));
        QCOMPARE(host->events("tcp-closed")[0]["conn"], QStringLiteral("1"));
        QCOMPARE(host->events("tcp-closed")[0]["received"], QStringLiteral("60000")); // 200 echoes of 300
        auto status = bridge.status();
        QCOMPARE(status.value("bulb4"), QStringLiteral("clRed"));
        QCOMPARE(status.value("timer1"), QStringLiteral("enabled 200"));
        // The burst: searches come every 200 ms again, and the next announcement brings a new link.
        const int searchesBefore = static_cast<int>(host->events("searchgame").size());
        QTest::qWait(1500);
        const auto searches = host->events("searchgame");
        int burst = 0;
        for (const PeerEvent& e : searches)
            if (e.atMs > leftAt)
                ++burst;
        QVERIFY2(burst >= 5, qPrintable(QStringLiteral("%1 searches in 1.5 s").arg(burst)));
        QVERIFY(searches.size() > searchesBefore);
        QVERIFY(host->waitForEvents("tcp-accepted", 2));
        QTRY_COMPARE(bridge.status().value("bulb3"), QStringLiteral("clLime"));

        // Second game over a server link of its own: the host's second connection carries it whole.
        game.send("join echo");
        QVERIFY(game.waitForEvents("echo-done", 2, 20000));
        QCOMPARE(game.events("echo-done")[1]["ok"], QStringLiteral("1"));
        QCOMPARE(host->events("tcp-accepted").size(), 2);
        QVERIFY(host->waitForEvents("tcp-closed", 2));
        QCOMPARE(host->events("tcp-closed")[1]["conn"], QStringLiteral("2"));
        QCOMPARE(host->events("tcp-closed")[1]["received"], QStringLiteral("60000"));

        // A third join stays while the remote host goes away: the local link is dropped and the game
        // fields are cleared.
        game.send("quit");
        QVERIFY(game.waitForExit());
        PeerProcess stayingGame(clock);
        QVERIFY(stayingGame.start(kLanPeer, localGameArguments({"--keep-open", "--echo-count", "5"})));
        QVERIFY(stayingGame.waitForEvents("gameinfo", 1));
        QVERIFY(!bridge.status().value("gname").isEmpty());
        stayingGame.send("join echo");
        QVERIFY(stayingGame.waitForEvents("echo-done", 1, 20000));
        const qsizetype before = bridge.lines.size();
        host->send("quit");
        QVERIFY(host->waitForExit());
        host.reset();
        QVERIFY(bridge.waitForLine([](const QString& l) { return l == "Server Proxy connection CLOSED!"; }));
        QVERIFY(stayingGame.waitForEvents("tcp-closed", 1));
        QVERIFY(bridge.waitForLine([](const QString& l) { return l == "LOCAL Proxy connection CLOSED!"; }));
        QVERIFY(bridge.lines.indexOf("Server Proxy connection CLOSED!", before) <
                bridge.lines.indexOf("LOCAL Proxy connection CLOSED!", before));
        status = bridge.status();
        QCOMPARE(status.value("gname"), QString());
        QCOMPARE(status.value("gmax"), QString());
        QCOMPARE(status.value("gemp"), QString());
        QCOMPARE(status.value("bulb3"), QStringLiteral("clRed"));
        QCOMPARE(status.value("bulb4"), QStringLiteral("clRed"));

        // The host comes back: its next announcement brings a new server link.
        const qsizetype beforeReturn = bridge.lines.size();
        PeerProcess returning(clock);
        QVERIFY(returning.start(kLanPeer, hostArguments({"--tcp", "echo", "--name", "Road Test"})));
        QVERIFY(returning.waitForEvents("tcp-accepted", 1, 15000));
        QVERIFY(
            hasLine(bridge, "Server Proxy connected! [127.0.0.2]", beforeReturn) ||
            bridge.waitForLine([](const QString& l) { return l == "Server Proxy connected! [127.0.0.2]"; }));
        QVERIFY(bridge.lines.indexOf("Server Proxy connected! [127.0.0.2]", beforeReturn) >= 0);
        stayingGame.send("join echo");
        QVERIFY(stayingGame.waitForEvents("echo-done", 2, 20000));
        QCOMPARE(stayingGame.events("echo-done")[1]["ok"], QStringLiteral("1"));
        bridge.send("quit");
        QVERIFY(bridge.waitForExit());
    }

    // The local game joins before the server link is up (here the host is not even running yet): its
    // join request waits in brindock and reaches the host first once the link is made, so the whole
    // game-like exchange runs, every byte checked by both sides.
    void joinBeforeTheServerLinkIsUp()
    {
        QElapsedTimer clock;
        clock.start();
        PeerProcess host(clock), game(clock);
        BrindockProcess bridge(clock);
        QVERIFY(bridge.start(kBrindock, brindockArguments()));
        QVERIFY(bridge.waitForLine([](const QString& l) { return l.contains("Welcome"); }));
        QVERIFY(
            game.start(kLanPeer, localGameArguments({"--join-to", "127.0.0.1:6112", "--exit-when-done"})));
        QVERIFY(game.waitForEvents("ready", 1));
        game.send("join script");
        QVERIFY(game.waitForEvents("script-step", 1)); // the join request is sent
        QVERIFY(
            bridge.waitForLine([](const QString& l) { return l == "LOCAL Proxy connected! [127.0.0.1]"; }));
        QTRY_COMPARE(bridge.status().value("kbm"), QStringLiteral("0.04296875")); // its 44 bytes came
        QTest::qWait(700);
        // While the local game plays the scans stop, so the host tells of its game unasked.
        QVERIFY(host.start(kLanPeer, hostArguments({"--tcp", "script", "--push-to", "127.0.0.1:6110",
                                                    "--push-interval", "200"})));
        QVERIFY(game.waitForExit(20000));
        QCOMPARE(game.process.exitCode(), 0);
        QVERIFY(host.waitForEvents("script-done", 1));
        const auto done = host.events("script-done");
        QCOMPARE(done.size(), 1);
        QCOMPARE(done[0]["ok"], QStringLiteral("1"));
        QCOMPARE(game.events("script-done").value(0)["ok"], QStringLiteral("1"));
        QVERIFY(host.events("script-extra").isEmpty());
    }

    // Each end goes through the program as it came: a half-close after every byte before it, with the
    // other way going on until it ends too (SHA-256 checked at both ends); a reset as a reset.
    void endsArePassedOn_data()
    {
        QTest::addColumn<QString>("first"); // game, host, or both at once
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QStringList>("lines");
        // After half-closes the link whose connection is done first tells its end first (the handlers
        // then close the other one, which still hands on what it has queued): either order, no error.
        const QStringList closed{"LOCAL Proxy connection CLOSED!", "Server Proxy connection CLOSED!"};
        QTest::newRow("the local game half-closes, then the host sends 64 MiB")
            << "game"
            << "half-close" << qint64(64) * 1024 * 1024 << QStringList{};
        QTest::newRow("the host half-closes, then the local game sends 64 MiB")
            << "host"
            << "half-close" << qint64(64) * 1024 * 1024 << QStringList{};
        QTest::newRow("both half-close after 256 MiB each")
            << "both"
            << "half-close" << qint64(256) * 1024 * 1024 << QStringList{};
        QTest::newRow("the local game resets") << "game"
                                               << "reset" << qint64(64) * 1024 << closed;
        QTest::newRow("the host resets")
            << "host"
            << "reset" << qint64(64) * 1024
            << QStringList{"TCP Error Detected!", "Server Proxy connection CLOSED!",
                           "LOCAL Proxy connection CLOSED!"};
    }
    void endsArePassedOn()
    {
        QFETCH(QString, first);
        QFETCH(QString, how);
        QFETCH(qint64, bytes);
        QFETCH(QStringList, lines);
        QElapsedTimer clock;
        clock.start();
        BareGame g(clock);
        QVERIFY(g.start());
        const qsizetype from = g.bridge.lines.size();
        playEnds(*g.game, *g.host, first, how, bytes, 120000,
                 [&] { QVERIFY(!hasLine(g.bridge, "LOCAL Proxy connection CLOSED!", from)); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitForConsoleLine(g.bridge, "LOCAL Proxy connection CLOSED!"));
        QVERIFY(waitForConsoleLine(g.bridge, "Server Proxy connection CLOSED!"));
        QTest::qWait(100);
        QStringList seen = g.bridge.lines.mid(from);
        seen.removeIf([](const QString& l) { return !l.contains("CLOSED!") && !l.contains("Error"); });
        if (lines.isEmpty()) {
            QCOMPARE(seen.size(), 2);
            QVERIFY(seen.contains("LOCAL Proxy connection CLOSED!"));
            QVERIFY(seen.contains("Server Proxy connection CLOSED!"));
        } else {
            QCOMPARE(seen, lines);
        }
        if (how != QLatin1String("reset"))
            QCOMPARE(g.bridge.status().value("kbm"), QString::number(2 * bytes / 1024));
    }

    // The local game leaves after bytes each way while the host keeps its end open and sends nothing
    // more: the leave is told within a second of the game's close, the listener is back with the
    // scans' burst, and the next join gets a server link of its own.
    void aLeaveIsToldWhileTheHostKeepsItsEndOpen()
    {
        QElapsedTimer clock;
        clock.start();
        BareGame g(clock);
        const qint64 bytes = BareGame::kFirstExchange;
        QVERIFY(g.start() && g.exchange());
        const qsizetype from = g.bridge.lines.size();
        const qint64 leftAt = clock.elapsed();
        g.game->end(StreamPeer::End::Close);
        QVERIFY(waitForConsoleLine(g.bridge, "LOCAL Proxy connection CLOSED!"));
        const qint64 toldAfter =
            g.bridge.lineTimesMs.at(g.bridge.lines.indexOf("LOCAL Proxy connection CLOSED!", from)) - leftAt;
        qInfo("the leave was told %lld ms after the game's close", toldAfter);
        QVERIFY2(toldAfter <= 1000, qPrintable(QString::number(toldAfter)));
        QVERIFY(waitForConsoleLine(g.bridge, "Server Proxy connection CLOSED!"));
        QCOMPARE(g.host->seen(), StreamPeer::Seen::End);
        QCOMPARE(g.host->receivedHash(), StreamPeer::streamHash(bytes, 1));
        const auto status = g.bridge.status();
        QCOMPARE(status.value("bulb4"), QStringLiteral("clRed"));
        QCOMPARE(status.value("timer1"), QStringLiteral("enabled 200"));

        nextJoinIsWhole(g);
    }

    // The host closes its end, as a game host does when a player leaves, and the player joins again at
    // once, before the next announcement: while the game is connected the scans stop, so none would
    // come. The server link is made as the game connects, and the game's first bytes wait for it.
    void aRejoinRightAfterTheHostsCloseGoesThrough()
    {
        QElapsedTimer clock;
        clock.start();
        BareGame g(clock);
        const qint64 bytes = BareGame::kFirstExchange;
        QVERIFY(g.start() && g.exchange());
        const qsizetype from = g.bridge.lines.size();
        g.host->end(StreamPeer::End::Close);
        QVERIFY(StreamPeer::waitFor([&] { return g.game->seen() != StreamPeer::Seen::Open; }, 5000));
        g.game->end(StreamPeer::End::Close); // the game sees the host go, and leaves
        QVERIFY(waitForConsoleLine(g.bridge, "LOCAL Proxy connection CLOSED!"));
        QVERIFY(waitForConsoleLine(g.bridge, "Server Proxy connection CLOSED!"));
        // The join request goes as the game connects, and the game waits for the host's answer.
        QVERIFY(g.connectGame());
        g.game->send(44, 4);
        QVERIFY(g.takeHost());
        QVERIFY(StreamPeer::waitFor([&] { return g.host->received() == 44; }, 10000));
        QCOMPARE(g.host->receivedHash(), StreamPeer::streamHash(44, 4));
        g.host->send(bytes, 5);
        QVERIFY(StreamPeer::waitFor([&] { return g.game->received() == bytes; }, 10000));
        QCOMPARE(g.game->receivedHash(), StreamPeer::streamHash(bytes, 5));
        QCOMPARE(g.hostTcp.accepted.size(), size_t(2));
        const qsizetype joined = g.bridge.lines.indexOf("LOCAL Proxy connected! [127.0.0.1]", from);
        QVERIFY(joined >= 0);
        QVERIFY(joined < g.bridge.lines.indexOf("Server Proxy connected! [127.0.0.2]", from));
    }

    // The local game leaves while the server link's queue is full (the host reads nothing for a
    // while): the host still gets every byte, then the end; the next join gets a server link of
    // its own and its stream whole.
    void aLeaveWithTheServerLinkFullLosesNothing()
    {
        QElapsedTimer clock;
        clock.start();
        BareGame g(clock);
        QVERIFY(g.start());
        const qint64 bytes = 48 << 20;
        g.host->setReading(false);
        g.game->send(bytes, 1, StreamPeer::End::Close);
        QTest::qWait(1500);
        qInfo("sent by the game before the host read: %lld of %lld bytes", g.game->sent(), bytes);
        QVERIFY(!hasLine(g.bridge, "Server Proxy connection CLOSED!"));
        g.host->setReading(true);
        QVERIFY(StreamPeer::waitFor([&] { return g.host->seen() != StreamPeer::Seen::Open; }, 60000));
        QCOMPARE(g.host->seen(), StreamPeer::Seen::End);
        QCOMPARE(g.host->received(), bytes);
        QCOMPARE(g.host->receivedHash(), StreamPeer::streamHash(bytes, 1));
        g.host->end(StreamPeer::End::Close); // the host lets the player go
        QVERIFY(waitForConsoleLine(g.bridge, "LOCAL Proxy connection CLOSED!"));
        QVERIFY(waitForConsoleLine(g.bridge, "Server Proxy connection CLOSED!"));

        nextJoinIsWhole(g);
    }
};

QTEST_GUILESS_MAIN(ProxyE2e)
#include "test_proxy_e2e.moc"
