// The built brindock --headless carrying games between the simulated local game (127.0.0.1) and
// remote host (127.0.0.2): bulk both ways at once with checksums and bounded memory, and the whole
// road of one game.
#include "peer_process.h"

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
};

QTEST_GUILESS_MAIN(ProxyE2e)
#include "test_proxy_e2e.moc"
