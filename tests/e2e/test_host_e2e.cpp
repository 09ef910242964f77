// Host mode end to end, in the router lab (tests/host/router_lab.sh): a home network behind a router
// that runs miniupnpd, coturn as the STUN server on the internet side. Behind the router the host's
// game (lan-peer's remote-host role on the host's LAN address) and `brindock --headless --host`; on
// the internet side a joining `brindock --headless` and its local game. The joiner's game lists the
// host's game only while hosting, a join carries bytes both ways intact, and every mapping is gone
// from the router after each orderly end.
#include "lab_fixture.h"
#include "link/join_code.h"
#include "peer_process.h"

#include <QTest>
#include <csignal>

namespace
{

const QString kLanPeer = QStringLiteral(LAN_PEER_PATH);
const QString kBrindock = QStringLiteral(BRINDOCK_PATH);

// The lab's addresses (router_lab.sh env).
const QString kHostAddress = lab::env("LAB_HOST");
const QString kRouterWan = lab::env("LAB_ROUTER_WAN");
const QString kStun = lab::env("LAB_NET") + QStringLiteral(":3478");

// Its namespaces are PREFIX-host, PREFIX-router, PREFIX-net, ...
QString labNamespace(const QString& role)
{
    return lab::prefix() + QLatin1Char('-') + role;
}

// The router's rules that name the game's port.
QStringList gamePortRules()
{
    return lab::rules().filter(QStringLiteral("6112"));
}

bool bothMapped()
{
    return lab::hasGameMappings(kHostAddress);
}

// Starts a program in one of the lab's namespaces; `ip netns exec` becomes the program, so the
// process id is the program's own (for the signals).
template <typename Process>
bool startIn(Process& process, const QString& role, const QString& program, const QStringList& arguments)
{
    return process.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"),
                                                           labNamespace(role), program} +
                                                   arguments);
}

QStringList hostArguments()
{
    return {QStringLiteral("--headless"),    QStringLiteral("--host"),
            QStringLiteral("--stun"),        kStun,
            QStringLiteral("--wine-prefix"), QStringLiteral("/nonexistent/brindock-host")};
}

// The fields of a fresh status block in host mode, which the host's fields end.
QHash<QString, QString> hostStatus(BrindockProcess& host)
{
    const qsizetype from = host.lines.size();
    host.send("status");
    QHash<QString, QString> fields;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        for (qsizetype i = from; i < host.lines.size(); ++i) {
            const qsizetype colon = host.lines[i].indexOf(QLatin1String(": "));
            if (colon > 0)
                fields.insert(host.lines[i].left(colon), host.lines[i].mid(colon + 2));
        }
        if (fields.contains(QStringLiteral("steps")))
            break;
        QTest::qWait(10);
    }
    return fields;
}

bool hasLineStarting(const LineProcess& p, const QString& start)
{
    for (const QString& line : p.lines)
        if (line.startsWith(start))
            return true;
    return false;
}

// The code `status` gives while hosting: one a joiner's Server IP box reads as a code, told on the
// console too, whatever the router's verdict.
void verifyCode(const LineProcess& host, const QHash<QString, QString>& status)
{
    const QString code = status.value(QStringLiteral("code"));
    QCOMPARE(brindock::link::classifyServerText(code), brindock::link::ServerText::Code);
    QVERIFY2(hasLineStarting(host, QStringLiteral("The code for joiners: ") + code),
             qPrintable(host.lines.join(QLatin1Char('\n'))));
}

QString lastLineStarting(const LineProcess& p, const QString& start)
{
    for (qsizetype i = p.lines.size() - 1; i >= 0; --i)
        if (p.lines[i].startsWith(start))
            return p.lines[i];
    return {};
}

} // namespace

class HostE2e : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        lab::startDaemon({});
        lab::startStun();
        // The router keeps a UDP flow's first fate for as long as packets keep coming (the joiner
        // searches three times a second): a short time-out lets a pause in the searches end it, so
        // that a mapping made or removed meanwhile applies to the next search.
        lab::run({"exec", lab::prefix(), "router", "sysctl", "-qw",
                  "net.netfilter.nf_conntrack_udp_timeout=1",
                  "net.netfilter.nf_conntrack_udp_timeout_stream=1"});
    }

    // Before hosting the joiner's game lists nothing; while hosting it lists the host's game and
    // a join carries 4 MiB each way intact; after hosting it lists nothing again.
    void joinersReachTheGameOnlyWhileHosting()
    {
        QElapsedTimer clock;
        clock.start();
        PeerProcess game(clock), joinerGame(clock);
        BrindockProcess host(clock), joiner(clock);
        QVERIFY(startIn(game, QStringLiteral("host"), kLanPeer,
                        {QStringLiteral("remote-host"), QStringLiteral("--bind"),
                         kHostAddress + QStringLiteral(":6112"), QStringLiteral("--name"),
                         QStringLiteral("Lab Game"), QStringLiteral("--tcp"), QStringLiteral("bulk"),
                         QStringLiteral("--bulk-bytes"), QStringLiteral("4M")}));
        QVERIFY(game.waitForEvents(QStringLiteral("ready"), 1));
        QVERIFY(startIn(joinerGame, QStringLiteral("net"), kLanPeer,
                        {QStringLiteral("local-game"), QStringLiteral("--join"), QStringLiteral("bulk"),
                         QStringLiteral("--bulk-bytes"), QStringLiteral("4M")}));
        QVERIFY(joinerGame.waitForEvents(QStringLiteral("ready"), 1));
        QVERIFY(startIn(joiner, QStringLiteral("net"), kBrindock,
                        {QStringLiteral("--headless"), QStringLiteral("--server"), kRouterWan,
                         QStringLiteral("--wine-prefix"), QStringLiteral("/nonexistent/brindock-joiner")}));

        // Before: the joiner searches the router's address, and nothing answers.
        QTest::qWait(3000);
        QVERIFY(joiner.status().value(QStringLiteral("bulb1")) == QStringLiteral("clLime"));
        QCOMPARE(joinerGame.events(QStringLiteral("gameinfo")).size(), 0);
        QCOMPARE(game.events(QStringLiteral("searchgame")).size(), 0);
        QVERIFY(gamePortRules().isEmpty());

        // Hosting: the router maps the game's port; the verdict says joiners can reach it.
        joiner.send("server ");
        const qint64 hostStarted = clock.elapsed();
        QVERIFY(startIn(host, QStringLiteral("host"), kBrindock, hostArguments()));
        QVERIFY2(host.waitForLine(
                     [](const QString& l) {
                         return l.startsWith(QLatin1String("verdict: ")) &&
                                !l.startsWith(QLatin1String("verdict: pending"));
                     },
                     15000),
                 qPrintable(host.lines.join(QLatin1Char('\n'))));
        qInfo("verdict %lld ms after host mode started", clock.elapsed() - hostStarted);
        QVERIFY2(lastLineStarting(host, QStringLiteral("verdict: "))
                     .startsWith(QLatin1String("verdict: reachable")),
                 qPrintable(host.lines.join(QLatin1Char('\n'))));
        const QHash<QString, QString> status = hostStatus(host);
        QCOMPARE(status.value(QStringLiteral("join")), kRouterWan);
        QCOMPARE(status.value(QStringLiteral("public")), kRouterWan);
        QCOMPARE(status.value(QStringLiteral("timer1")), QStringLiteral("disabled 350"));
        verifyCode(host, status);
        QVERIFY2(bothMapped(), qPrintable(gamePortRules().join(QLatin1Char('\n'))));

        // The joiner's game lists the host's game and joins it.
        QTest::qWait(2000); // the flows the searches made before hosting time out
        joiner.send("server " + kRouterWan.toUtf8());
        QVERIFY2(joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 10000),
                 qPrintable(joiner.lines.join(QLatin1Char('\n'))));
        QCOMPARE(joinerGame.events(QStringLiteral("gameinfo")).first().text(QStringLiteral("name")),
                 QStringLiteral("Lab Game"));
        QVERIFY(joinerGame.waitForEvents(QStringLiteral("bulk-done"), 1, 30000));
        QVERIFY(game.waitForEvents(QStringLiteral("bulk-done"), 1, 30000));
        QVERIFY(bulkIntact(joinerGame, 4 * 1024 * 1024));
        QVERIFY(bulkIntact(game, 4 * 1024 * 1024));
        // The game came from the host's game, through the router's mapping.
        QVERIFY(!game.events(QStringLiteral("searchgame")).isEmpty());

        // After: quit removes the mappings; the joiner's next searches find nothing.
        host.send("quit");
        QVERIFY(host.waitForExit(10000));
        QCOMPARE(host.process.exitCode(), 0);
        QVERIFY2(gamePortRules().isEmpty(), qPrintable(gamePortRules().join(QLatin1Char('\n'))));
        joiner.send("server ");
        QTest::qWait(2000);
        const qsizetype listed = joinerGame.events(QStringLiteral("gameinfo")).size();
        joiner.send("server " + kRouterWan.toUtf8());
        QTest::qWait(3000);
        QCOMPARE(joinerGame.events(QStringLiteral("gameinfo")).size(), listed);
        QVERIFY(hasLineStarting(joiner, QStringLiteral("Server Proxy connected!")));
    }

    // A second copy on the host's machine does not host beside the first: it says so and maps
    // nothing, and its end leaves the first one's mappings and verdict as they were.
    void aSecondCopyLeavesTheFirstsMappings()
    {
        QElapsedTimer clock;
        clock.start();
        BrindockProcess first(clock), second(clock);
        QVERIFY(startIn(first, QStringLiteral("host"), kBrindock, hostArguments()));
        QVERIFY2(
            first.waitForLine(
                [](const QString& l) { return l.startsWith(QLatin1String("verdict: reachable")); }, 15000),
            qPrintable(first.lines.join(QLatin1Char('\n'))));
        QVERIFY(bothMapped());
        QVERIFY(startIn(second, QStringLiteral("host"), kBrindock, hostArguments()));
        QVERIFY(QTest::qWaitFor(
            [&] { return second.err.contains("Brindock: Another copy of Brindock holds"); }, 10000));
        QTest::qWait(2000); // the time a copy that hosted would have taken to map
        QVERIFY(!hasLineStarting(second, QStringLiteral("hosting: ")));
        second.send("quit");
        QVERIFY(second.waitForExit(10000));
        QCOMPARE(second.process.exitCode(), 0);
        QVERIFY2(bothMapped(), qPrintable(gamePortRules().join(QLatin1Char('\n'))));
        QVERIFY(hostStatus(first).value(QStringLiteral("verdict")).startsWith(QLatin1String("reachable")));
        first.send("quit");
        QVERIFY(first.waitForExit(10000));
        QVERIFY2(gamePortRules().isEmpty(), qPrintable(gamePortRules().join(QLatin1Char('\n'))));
    }

    // Every orderly end removes every mapping before the program ends.
    void orderlyEndsRemoveEveryMapping_data()
    {
        QTest::addColumn<int>("signal"); // 0: the quit command
        QTest::addColumn<bool>("window");
        QTest::newRow("quit") << 0 << false;
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("window, SIGTERM") << int(SIGTERM) << true;
    }
    void orderlyEndsRemoveEveryMapping()
    {
        QFETCH(int, signal);
        QFETCH(bool, window);
        QElapsedTimer clock;
        clock.start();
        BrindockProcess host(clock);
        QStringList arguments = hostArguments();
        if (window) {
            // The window, drawn offscreen: --host opens the Host window at start.
            arguments.removeAll(QStringLiteral("--headless"));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            host.process.setProcessEnvironment(environment);
        }
        QVERIFY(startIn(host, QStringLiteral("host"), kBrindock, arguments));
        QVERIFY2(QTest::qWaitFor(bothMapped, 10000), qPrintable(host.lines.join(QLatin1Char('\n'))));
        // The rules come a moment before the router's answers reach the program: it is hosting once it
        // has them (in the window, no console to tell it; a moment is plenty).
        if (window)
            QTest::qWait(500);
        else
            QVERIFY(host.waitForLine([](const QString& l) {
                return l.startsWith(QLatin1String("tcp6112: TCP 6112 mapped"));
            }) && host.waitForLine([](const QString& l) {
                return l.startsWith(QLatin1String("udp6112: UDP 6112 mapped"));
            }));
        if (signal == 0)
            host.send("quit");
        else
            ::kill(static_cast<pid_t>(host.process.processId()), signal);
        QVERIFY(host.waitForExit(10000));
        QCOMPARE(host.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.process.exitCode(), 0);
        QVERIFY2(gamePortRules().isEmpty(), qPrintable(gamePortRules().join(QLatin1Char('\n'))));
        if (!window)
            QVERIFY(hasLineStarting(host, QStringLiteral("Host mode ends: removing the router's mappings")));
    }

    // Last, as it ends the router's daemon. With no daemon the host forwards by hand: the console and
    // `status` give the address the internet sees, with what it takes.
    void forwardedByHandTellsTheAddressToGive()
    {
        lab::killDaemon();
        QElapsedTimer clock;
        clock.start();
        BrindockProcess host(clock);
        QVERIFY(startIn(host, QStringLiteral("host"), kBrindock, hostArguments()));
        QVERIFY2(host.waitForLine(
                     [](const QString& l) {
                         return l.startsWith(QLatin1String("verdict: ")) &&
                                !l.startsWith(QLatin1String("verdict: pending"));
                     },
                     15000),
                 qPrintable(host.lines.join(QLatin1Char('\n'))));
        const QString condition = QStringLiteral("if you have forwarded UDP and TCP 6112 to this machine");
        const QString give = QStringLiteral("Joiners type %1 \u2014 %2.").arg(kRouterWan, condition);
        QVERIFY2(lastLineStarting(host, QStringLiteral("Verdict: ")).endsWith(give),
                 qPrintable(host.lines.join(QLatin1Char('\n'))));
        const QHash<QString, QString> status = hostStatus(host);
        QVERIFY2(status.value(QStringLiteral("verdict")).startsWith(QLatin1String("no-router-answer: ")),
                 qPrintable(status.value(QStringLiteral("verdict"))));
        QCOMPARE(status.value(QStringLiteral("join")), kRouterWan + QStringLiteral(" \u2014 ") + condition);
        verifyCode(host, status);
        host.send("quit");
        QVERIFY(host.waitForExit(10000));
        QCOMPARE(host.process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(HostE2e)
#include "test_host_e2e.moc"
