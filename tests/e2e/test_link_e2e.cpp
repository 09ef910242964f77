// The link by code end to end, in the NAT lab (tests/link/nat_lab.sh): on one side's machine the
// host's game (lan-peer's remote-host role) and `brindock --headless --host`, on the other the
// joining `brindock --headless --server CODE` and its local game, mosquitto on the lab's internet as
// the meeting point and coturn as the STUN server. The joiner's game lists the host's game within
// 10 s of the joiner's start and a join carries 4 MiB each way intact, with both sides public and
// with both behind port-restricted NATs; a wrong code reaches nothing of the host's game. The line
// down mid-game on the joiner's router: for 3 s the game's connection survives with every byte
// intact, for 15 s it ends 10-13 s after the cut, told on both sides, and a new join works once the
// line is back. The Windows joiner under Wine against the Linux host (the Windows suite runs it).
#include "link/join_code.h"
#include "nat_lab_programs.h"
#include "peer_process.h"

#include <QProcess>
#include <QTest>

namespace
{

const QString kLanPeer = QStringLiteral(LAN_PEER_PATH);
const QString kBrindock = QStringLiteral(BRINDOCK_PATH);

using namespace natlab;

// The host's program in host mode, on the host's machine.
bool startHost(BrindockProcess& host)
{
    return startIn(host, QStringLiteral("a-host"), kBrindock,
                   QStringList{QStringLiteral("--headless"), QStringLiteral("--host"),
                               QStringLiteral("--wine-prefix"),
                               QStringLiteral("/nonexistent/brindock-host")} +
                       servers());
}

// The code the host's console gives.
QString hostCode(BrindockProcess& host)
{
    const QString prefix = QStringLiteral("code: ");
    if (!host.waitForLine([&](const QString& l) { return l.startsWith(prefix); }, 10000))
        return {};
    for (const QString& line : host.lines)
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

// The joiner's `path:` line of a fresh status.
QString pathLine(BrindockProcess& joiner)
{
    // Among the lines that come after the command: an earlier status's line is no answer.
    const qsizetype from = joiner.lines.size();
    joiner.send("status");
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        for (qsizetype i = from; i < joiner.lines.size(); ++i)
            if (joiner.lines[i].startsWith(QLatin1String("path: ")))
                return joiner.lines[i];
        QTest::qWait(5);
    }
    return {};
}

// The joiner: the Linux program, or in the Windows suite brindock.exe under Wine in a copy of the
// suite's prefix, with a wineserver of its own in the joiner's namespace.
bool startJoiner(BrindockProcess& joiner, const QString& code)
{
    const QStringList arguments =
        QStringList{QStringLiteral("--headless"), QStringLiteral("--server"), code} + servers();
    const QString windowsJoiner = env("BRINDOCK_LINK_WINDOWS_JOINER");
    if (windowsJoiner.isEmpty())
        return startIn(joiner, QStringLiteral("b-host"), kBrindock,
                       arguments + QStringList{QStringLiteral("--wine-prefix"),
                                               QStringLiteral("/nonexistent/brindock-joiner")});
    return startIn(joiner, QStringLiteral("b-host"), env("BRINDOCK_WINE_RUN"),
                   QStringList{QStringLiteral("--native"), QStringLiteral("--here"), QStringLiteral("wine"),
                               windowsJoiner} +
                       arguments);
}

// The line down at SIDE's router (everything of the family it would pass on is dropped: inet both,
// ip IPv4, ip6 IPv6), or back.
bool cutLine(const QString& side, bool cut, const QString& family = QStringLiteral("inet"))
{
    QStringList nft{QStringLiteral("exec"), env("LAB_PREFIX"), side + QStringLiteral("-router"),
                    QStringLiteral("nft")};
    nft << (cut ? QStringLiteral("add table %1 cut { chain forward { type filter hook forward priority -10; "
                                 "policy drop; }; }")
                      .arg(family)
                : QStringLiteral("delete table %1 cut").arg(family));
    return lab(nft);
}

// The joiner's game, joining the listed game with joinOptions.
void startJoinerGame(PeerProcess& joinerGame, const QStringList& joinOptions)
{
    QVERIFY(startIn(joinerGame, QStringLiteral("b-host"), kLanPeer,
                    QStringList{QStringLiteral("local-game"), QStringLiteral("--join")} + joinOptions));
    QVERIFY(joinerGame.waitForEvents(QStringLiteral("ready"), 1));
}

// The host's side behind hostKind, the joiner's behind joinerKind: the host's game (lan-peer remote-host with
// gameOptions), the host's program in host mode, the joiner's game (local-game, joining with joinOptions) and
// the joiner by the host's code; returns when the joiner's game lists the host's.
struct LinkedGame {
    explicit LinkedGame(const QElapsedTimer& clock)
        : game(clock), joinerGame(clock), host(clock), joiner(clock)
    {
    }
    ~LinkedGame();

    void start(const QString& hostKind, const QString& joinerKind, const QStringList& gameOptions,
               const QStringList& joinOptions, const QString& ipv6 = QString())
    {
        QVERIFY(lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("a"), hostKind, ipv6}));
        QVERIFY(lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("b"), joinerKind, ipv6}));
        QVERIFY(startIn(game, QStringLiteral("a-host"), kLanPeer,
                        QStringList{QStringLiteral("remote-host"), QStringLiteral("--bind"),
                                    QStringLiteral("0.0.0.0:6112"), QStringLiteral("--name"),
                                    QStringLiteral("Linked Game")} +
                            gameOptions));
        QVERIFY(game.waitForEvents(QStringLiteral("ready"), 1));
        QVERIFY(startHost(host));
        code = hostCode(host);
        QCOMPARE(brindock::link::classifyServerText(code), brindock::link::ServerText::Code);
        QVERIFY2(host.waitForLine(
                     [](const QString& l) { return l.startsWith(QLatin1String("The link waits")); }, 10000),
                 qPrintable(host.lines.join(QLatin1Char('\n'))));
        startJoinerGame(joinerGame, joinOptions);
        QVERIFY(startJoiner(joiner, code));
        QVERIFY2(joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 20000), qPrintable(dump()));
    }
    QString dump() const;
    void quit()
    {
        joiner.send("quit");
        host.send("quit");
        QVERIFY(joiner.waitForExit(15000));
        QVERIFY(host.waitForExit(15000));
    }

    PeerProcess game, joinerGame;
    BrindockProcess host, joiner;
    QString code;
};

// Every byte each side's game sent came to the other, the same (SHA-256).
bool sameBytesBothWays(const PeerProcess& a, const PeerProcess& b, qint64 bytes)
{
    const auto sent = [](const PeerProcess& side) {
        const QList<PeerEvent> events = side.events(QStringLiteral("bulk-sent"));
        return events.isEmpty() ? QString() : events.first()[QStringLiteral("sha256")];
    };
    const auto received = [](const PeerProcess& side) {
        const QList<PeerEvent> events = side.events(QStringLiteral("bulk-received"));
        return events.isEmpty() ? QString() : events.first()[QStringLiteral("sha256")];
    };
    return bulkIntact(a, bytes) && bulkIntact(b, bytes) && !sent(a).isEmpty() && sent(a) == received(b) &&
           !sent(b).isEmpty() && sent(b) == received(a);
}

QString dump(const LineProcess& host, const LineProcess& joiner)
{
    return QStringLiteral("host:\n") + host.lines.join(QLatin1Char('\n')) + QStringLiteral("\njoiner:\n") +
           joiner.lines.join(QLatin1Char('\n'));
}

// A failure's message is cut short: the whole of both consoles goes to stderr after a failure.
QString LinkedGame::dump() const
{
    return QStringLiteral("the consoles follow on stderr");
}

LinkedGame::~LinkedGame()
{
    if (QTest::currentTestFailed())
        fprintf(stderr, "%s\n", qPrintable(::dump(host, joiner)));
}

} // namespace

class LinkE2e : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(lab({QStringLiteral("broker"), env("LAB_PREFIX")}));
        QVERIFY(lab({QStringLiteral("turn"), env("LAB_PREFIX")}));
    }

    void theJoinersGameReachesTheHostsGame_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        QTest::newRow("both public") << "public"
                                     << "direct";
        QTest::newRow("both port-restricted") << "port-restricted"
                                              << "direct";
    }
    void theJoinersGameReachesTheHostsGame()
    {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        QVERIFY(lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("a"), kind}));
        QVERIFY(lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("b"), kind}));
        QElapsedTimer clock;
        clock.start();
        PeerProcess game(clock), joinerGame(clock);
        BrindockProcess host(clock), joiner(clock);
        QVERIFY(
            startIn(game, QStringLiteral("a-host"), kLanPeer,
                    {QStringLiteral("remote-host"), QStringLiteral("--bind"), QStringLiteral("0.0.0.0:6112"),
                     QStringLiteral("--name"), QStringLiteral("Linked Game"), QStringLiteral("--tcp"),
                     QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"), QStringLiteral("4M")}));
        QVERIFY(game.waitForEvents(QStringLiteral("ready"), 1));
        QVERIFY(startHost(host));
        const QString code = hostCode(host);
        QCOMPARE(brindock::link::classifyServerText(code), brindock::link::ServerText::Code);
        QVERIFY2(host.waitForLine(
                     [](const QString& l) { return l.startsWith(QLatin1String("The link waits")); }, 10000),
                 qPrintable(host.lines.join(QLatin1Char('\n'))));

        QVERIFY(startIn(joinerGame, QStringLiteral("b-host"), kLanPeer,
                        {QStringLiteral("local-game"), QStringLiteral("--join"), QStringLiteral("bulk"),
                         QStringLiteral("--bulk-bytes"), QStringLiteral("4M")}));
        QVERIFY(joinerGame.waitForEvents(QStringLiteral("ready"), 1));
        const qint64 joinerStarted = clock.elapsed();
        QVERIFY(startIn(joiner, QStringLiteral("b-host"), kBrindock,
                        QStringList{QStringLiteral("--headless"), QStringLiteral("--server"), code.toLower(),
                                    QStringLiteral("--wine-prefix"),
                                    QStringLiteral("/nonexistent/brindock-joiner")} +
                            servers()));
        QVERIFY2(joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 10000),
                 qPrintable(dump(host, joiner)));
        qInfo("listed %lld ms after the joiner's start", clock.elapsed() - joinerStarted);
        QCOMPARE(joinerGame.events(QStringLiteral("gameinfo")).first().text(QStringLiteral("name")),
                 QStringLiteral("Linked Game"));
        const QString pathNow = pathLine(joiner);
        QVERIFY2(pathNow.startsWith(QStringLiteral("path: ") + path), qPrintable(pathNow));

        QVERIFY2(joinerGame.waitForEvents(QStringLiteral("bulk-done"), 1, 60000),
                 qPrintable(dump(host, joiner)));
        QVERIFY(game.waitForEvents(QStringLiteral("bulk-done"), 1, 60000));
        QVERIFY(bulkIntact(joinerGame, 4 * 1024 * 1024));
        QVERIFY(bulkIntact(game, 4 * 1024 * 1024));
        QVERIFY(joiner.lines.join(QLatin1Char('\n')).contains(QLatin1String("Server Proxy connected!")));
        joiner.send("quit");
        host.send("quit");
        QVERIFY(joiner.waitForExit(10000));
        QVERIFY(host.waitForExit(15000));
    }

    void aWrongCodeReachesNothing()
    {
        QVERIFY(
            lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("a"), QStringLiteral("public")}));
        QVERIFY(
            lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("b"), QStringLiteral("public")}));
        QElapsedTimer clock;
        clock.start();
        PeerProcess game(clock), joinerGame(clock);
        BrindockProcess host(clock), joiner(clock);
        QVERIFY(startIn(
            game, QStringLiteral("a-host"), kLanPeer,
            {QStringLiteral("remote-host"), QStringLiteral("--bind"), QStringLiteral("0.0.0.0:6112")}));
        QVERIFY(game.waitForEvents(QStringLiteral("ready"), 1));
        QVERIFY(startHost(host));
        QVERIFY(!hostCode(host).isEmpty());
        QVERIFY(startIn(joinerGame, QStringLiteral("b-host"), kLanPeer, {QStringLiteral("local-game")}));
        QVERIFY(joinerGame.waitForEvents(QStringLiteral("ready"), 1));
        QVERIFY(startIn(joiner, QStringLiteral("b-host"), kBrindock,
                        QStringList{QStringLiteral("--headless"), QStringLiteral("--server"),
                                    brindock::link::makeJoinCode().text(), QStringLiteral("--wine-prefix"),
                                    QStringLiteral("/nonexistent/brindock-joiner")} +
                            servers()));
        QVERIFY2(joiner.waitForLine(
                     [](const QString& l) {
                         return l.startsWith(QLatin1String(
                             "No host answers this code: check it, and that the host is in host mode"));
                     },
                     15000),
                 qPrintable(dump(host, joiner)));
        QVERIFY(pathLine(joiner).startsWith(QLatin1String("path: none: No host answers this code")));
        QCOMPARE(game.events(QStringLiteral("searchgame")).size(), 0);
        QCOMPARE(joinerGame.events(QStringLiteral("gameinfo")).size(), 0);
        joiner.send("quit");
        host.send("quit");
        QVERIFY(joiner.waitForExit(10000));
        QVERIFY(host.waitForExit(15000));
    }

    // The line down for about 3 s mid-transfer (each game reads 512 KiB a second of the other's
    // 4 MiB): the link finds the path again, the game's connection goes on, every byte intact.
    void aShortCutIsBridged()
    {
        QElapsedTimer clock;
        clock.start();
        LinkedGame linked(clock);
        const QStringList bulk{QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"), QStringLiteral("4M"),
                               QStringLiteral("--read-rate"), QStringLiteral("512K")};
        linked.start(QStringLiteral("port-restricted"), QStringLiteral("port-restricted"),
                     QStringList{QStringLiteral("--tcp")} + bulk, bulk);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(linked.joinerGame.waitForEvents(QStringLiteral("tcp-connected"), 1, 10000),
                 qPrintable(linked.dump()));
        QTest::qWait(2000);
        QCOMPARE(linked.joinerGame.events(QStringLiteral("bulk-done")).size(), 0); // mid-transfer
        QVERIFY(cutLine(QStringLiteral("b"), true));
        QTest::qWait(2600);
        const QString during = pathLine(linked.joiner);
        QVERIFY(cutLine(QStringLiteral("b"), false));
        QVERIFY2(during.startsWith(QLatin1String("path: searching: the path to the host is lost")),
                 qPrintable(during));
        QVERIFY2(
            linked.joiner.waitForLine(
                [](const QString& l) { return l.startsWith(QLatin1String("The path to the host is back")); },
                10000),
            qPrintable(linked.dump()));
        QVERIFY2(linked.joinerGame.waitForEvents(QStringLiteral("bulk-done"), 1, 60000),
                 qPrintable(linked.dump()));
        QVERIFY(linked.game.waitForEvents(QStringLiteral("bulk-done"), 1, 60000));
        QVERIFY(sameBytesBothWays(linked.game, linked.joinerGame, 4 * 1024 * 1024));
        QVERIFY2(pathLine(linked.joiner).startsWith(QLatin1String("path: direct")),
                 qPrintable(linked.dump()));
        // One connection carried it all: none ended and came again.
        QCOMPARE(linked.joinerGame.events(QStringLiteral("tcp-connected")).size(), 1);
        QCOMPARE(linked.game.events(QStringLiteral("tcp-accepted")).size(), 1);
        // The host saw the gap too, and waited it out.
        const QString hostConsole = linked.host.lines.join(QLatin1Char('\n'));
        QVERIFY(hostConsole.contains(QLatin1String("A joiner's path is lost: waiting 10 s")));
        QVERIFY(hostConsole.contains(QLatin1String("A joiner's path is back: direct")));
        QCOMPARE(linked.host.status().value(QStringLiteral("joiners")), QStringLiteral("1"));
        linked.quit();
    }

    // Both sides with IPv6 beside IPv4, and the line down for the chosen pair's family alone: a pair
    // of the other family answers the checks, the joiner moves the link there, the host follows, and
    // the game's connection goes on with every byte intact.
    void aLostPathMovesToAnotherPair()
    {
        QElapsedTimer clock;
        clock.start();
        LinkedGame linked(clock);
        const QStringList bulk{QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"), QStringLiteral("4M"),
                               QStringLiteral("--read-rate"), QStringLiteral("512K")};
        linked.start(QStringLiteral("port-restricted"), QStringLiteral("port-restricted"),
                     QStringList{QStringLiteral("--tcp")} + bulk, bulk, QStringLiteral("ipv6"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(linked.joinerGame.waitForEvents(QStringLiteral("tcp-connected"), 1, 10000),
                 qPrintable(linked.dump()));
        QTest::qWait(1000);
        const QString before = pathLine(linked.joiner);
        const bool overIpv6 = before.contains(QLatin1String("over IPv6"));
        qInfo("%s", qPrintable(before));
        const QString family = overIpv6 ? QStringLiteral("ip6") : QStringLiteral("ip");
        QVERIFY(cutLine(QStringLiteral("b"), true, family));
        const bool moved = linked.joiner.waitForLine(
            [](const QString& l) { return l.startsWith(QLatin1String("The link moves to another path")); },
            10000);
        const QString after = pathLine(linked.joiner);
        QVERIFY(cutLine(QStringLiteral("b"), false, family));
        QVERIFY2(moved, qPrintable(linked.dump()));
        qInfo("%s", qPrintable(after));
        QVERIFY2(after.startsWith(QLatin1String("path: direct over ") +
                                  (overIpv6 ? QLatin1String("IPv4") : QLatin1String("IPv6"))),
                 qPrintable(after));
        QVERIFY2(linked.joinerGame.waitForEvents(QStringLiteral("bulk-done"), 1, 60000),
                 qPrintable(linked.dump()));
        QVERIFY(linked.game.waitForEvents(QStringLiteral("bulk-done"), 1, 60000));
        QVERIFY(sameBytesBothWays(linked.game, linked.joinerGame, 4 * 1024 * 1024));
        QCOMPARE(linked.joinerGame.events(QStringLiteral("tcp-connected")).size(), 1);
        QCOMPARE(linked.game.events(QStringLiteral("tcp-accepted")).size(), 1);
        linked.quit();
    }

    // The line down for 15 s: the game's connection ends 10-13 s after the cut, as when a host goes
    // away, the host drops the joiner after as long, and once the line is back a new join (Reset)
    // by the same code carries a game again.
    void aLongCutEndsTheGameThenJoinsAgain()
    {
        QElapsedTimer clock;
        clock.start();
        LinkedGame linked(clock);
        const QStringList slowJoin{QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"),
                                   QStringLiteral("1M"), QStringLiteral("--read-rate"),
                                   QStringLiteral("16K")};
        linked.start(QStringLiteral("port-restricted"), QStringLiteral("port-restricted"),
                     {QStringLiteral("--tcp"), QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"),
                      QStringLiteral("1M")},
                     slowJoin);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(linked.joinerGame.waitForEvents(QStringLiteral("tcp-connected"), 1, 10000),
                 qPrintable(linked.dump()));
        QTest::qWait(1000);
        QVERIFY(cutLine(QStringLiteral("b"), true));
        const qint64 cutAt = clock.elapsed();
        // The proxy ends the game's connection (the game, reading slowly, sees it after what it
        // still has), as when an address's host goes away.
        const QString ended = QStringLiteral("LOCAL Proxy connection CLOSED!");
        QVERIFY2(linked.joiner.waitForLine([&](const QString& l) { return l == ended; }, 20000),
                 qPrintable(linked.dump()));
        const qint64 endedAfter = linked.joiner.lineTimesMs[linked.joiner.lines.indexOf(ended)] - cutAt;
        qInfo("the game's connection ended %lld ms after the cut", endedAfter);
        QVERIFY2(endedAfter >= 10000 && endedAfter <= 13000, qPrintable(QString::number(endedAfter)));
        QVERIFY(linked.joiner.lines.contains(QStringLiteral("Server Proxy connection CLOSED!")));
        const QString after = pathLine(linked.joiner);
        QVERIFY2(after.startsWith(QLatin1String("path: none: The path to the host was lost")),
                 qPrintable(after));
        QVERIFY2(linked.host.waitForLine(
                     [](const QString& l) {
                         return l.startsWith(QLatin1String("A joiner's path did not come back within 10 s"));
                     },
                     4000),
                 qPrintable(linked.dump()));
        QCOMPARE(linked.host.status().value(QStringLiteral("joiners")), QStringLiteral("0"));
        QTest::qWait(int(std::max<qint64>(0, cutAt + 15000 - clock.elapsed())));
        QVERIFY(cutLine(QStringLiteral("b"), false));

        // A new join by the same code once the line is back: the player presses Reset, the game
        // joins again.
        linked.joinerGame.process.kill();
        QVERIFY(linked.joinerGame.waitForExit(5000));
        PeerProcess again(clock);
        startJoinerGame(again,
                        {QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"), QStringLiteral("1M")});
        linked.joiner.send("reset");
        QVERIFY2(again.waitForEvents(QStringLiteral("bulk-done"), 1, 30000), qPrintable(linked.dump()));
        QVERIFY(bulkIntact(again, 1024 * 1024));
        QVERIFY2(pathLine(linked.joiner).startsWith(QLatin1String("path: direct")),
                 qPrintable(linked.dump()));
        linked.quit();
    }

    // The Windows program as the joiner, under Wine on the joiner's machine, against the Linux host,
    // each behind a NAT of another kind where a simultaneous punch goes: the host's game in the
    // joiner's LAN list, 4 MiB each way intact, the path direct.
    void theWindowsJoinerReachesTheHostsGame_data()
    {
        QTest::addColumn<QString>("hostKind");
        QTest::addColumn<QString>("joinerKind");
        QTest::newRow("port-restricted host, full-cone joiner") << "port-restricted"
                                                                << "full-cone";
        QTest::newRow("address-restricted host, port-restricted joiner") << "address-restricted"
                                                                         << "port-restricted";
    }
    void theWindowsJoinerReachesTheHostsGame()
    {
        if (env("BRINDOCK_LINK_WINDOWS_JOINER").isEmpty())
            QSKIP("the Windows suite runs it, with the Windows build's brindock.exe as the joiner");
        QFETCH(QString, hostKind);
        QFETCH(QString, joinerKind);
        QElapsedTimer clock;
        clock.start();
        LinkedGame linked(clock);
        const QStringList bulk{QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"), QStringLiteral("4M")};
        linked.start(hostKind, joinerKind, QStringList{QStringLiteral("--tcp")} + bulk, bulk);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(linked.joinerGame.events(QStringLiteral("gameinfo")).first().text(QStringLiteral("name")),
                 QStringLiteral("Linked Game"));
        QVERIFY2(linked.joinerGame.waitForEvents(QStringLiteral("bulk-done"), 1, 60000),
                 qPrintable(linked.dump()));
        QVERIFY(linked.game.waitForEvents(QStringLiteral("bulk-done"), 1, 60000));
        QVERIFY(sameBytesBothWays(linked.game, linked.joinerGame, 4 * 1024 * 1024));
        const QString path = pathLine(linked.joiner);
        // What the Windows program said, for the record of the run.
        qInfo("the Windows joiner's console:\n%s", qPrintable(linked.joiner.lines.join(QLatin1Char('\n'))));
        QVERIFY2(path.startsWith(QLatin1String("path: direct")), qPrintable(path));
        QVERIFY(
            linked.joiner.lines.join(QLatin1Char('\n')).contains(QLatin1String("Server Proxy connected!")));
        linked.quit();
    }
};

QTEST_GUILESS_MAIN(LinkE2e)
#include "test_link_e2e.moc"
