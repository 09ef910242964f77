// Host mode end to end, in the router lab (tests/host/router_lab.sh): a home network behind a router
// that runs miniupnpd, coturn as the STUN server on the internet side. Behind the router the host's
// game (lan-peer's remote-host role on the host's LAN address) and `brindock --headless --host`; on
// the internet side a joining `brindock --headless` and its local game. The joiner's game lists the
// host's game only while hosting, a join carries bytes both ways intact, and every mapping is gone
// from the router after each orderly end.
#include "peer_process.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <unistd.h>

namespace
{

const QString kLanPeer = QStringLiteral(LAN_PEER_PATH);
const QString kBrindock = QStringLiteral(BRINDOCK_PATH);
const QString kLab = QStringLiteral(ROUTER_LAB_PATH);

// The lab's addresses (router_lab.sh env).
const QString kHostAddress = QStringLiteral("192.168.77.10");
const QString kRouterWan = QStringLiteral("44.100.0.2");
const QString kStun = QStringLiteral("44.100.0.1:3478");

// The lab's name prefix: its namespaces are PREFIX-host, PREFIX-router, PREFIX-net, ...
const QString kPrefix = QStringLiteral("bh%1").arg(::getpid() % 100000);

QString labNamespace(const QString& role)
{
    return kPrefix + QLatin1Char('-') + role;
}

// Runs router_lab.sh with these arguments; its output, or none when it failed.
std::optional<QString> lab(const QStringList& arguments, int ms = 30000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), QStringList{kLab} + arguments);
    if (!p.waitForFinished(ms) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("router_lab.sh %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                 p.readAll().constData());
        return std::nullopt;
    }
    return QString::fromUtf8(p.readAll());
}

// The router's rules that name the game's port.
QStringList gamePortRules()
{
    const QStringList rules =
        lab({QStringLiteral("rules"), kPrefix}).value_or(QString()).split(QLatin1Char('\n'));
    QStringList found;
    for (const QString& rule : rules)
        if (rule.contains(QLatin1String("6112")))
            found << rule;
    return found;
}

bool waitForRules(const std::function<bool(const QStringList&)>& match, int ms = 10000)
{
    QElapsedTimer waited;
    waited.start();
    while (!match(gamePortRules())) {
        if (waited.elapsed() > ms)
            return false;
        QTest::qWait(100);
    }
    return true;
}

// Both of the game's ports forwarded to the host's machine.
bool bothMapped(const QStringList& rules)
{
    const auto has = [&rules](const char* protocol) {
        for (const QString& rule : rules)
            if (rule.startsWith(QLatin1String("prerouting_miniupnpd")) && rule.contains(kHostAddress) &&
                rule.contains(QLatin1String(protocol)))
                return true;
        return false;
    };
    // miniupnpd writes the protocol as its raw number: 0x11 UDP, 0x6 TCP.
    return has("0x11") && has("0x6 ");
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
        if (::geteuid() != 0)
            QSKIP("the router lab needs root (ip netns, nftables)");
        for (const char* tool : {"ip", "nft", "miniupnpd", "turnserver"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty() &&
                !QFileInfo::exists(QStringLiteral("/usr/sbin/") + QLatin1String(tool)))
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup.sh installs it)")
                                     .arg(QLatin1String(tool))));
        lab({QStringLiteral("down"), kPrefix});
        QVERIFY(lab({QStringLiteral("up"), kPrefix}));
        m_up = true;
        QVERIFY(lab({QStringLiteral("daemon"), kPrefix}));
        QVERIFY(lab({QStringLiteral("stun"), kPrefix}));
        // The router keeps a UDP flow's first fate for as long as packets keep coming (the joiner
        // searches three times a second): a short time-out lets a pause in the searches end it, so
        // that a mapping made or removed meanwhile applies to the next search.
        QVERIFY(lab({QStringLiteral("exec"), kPrefix, QStringLiteral("router"), QStringLiteral("sysctl"),
                     QStringLiteral("-qw"), QStringLiteral("net.netfilter.nf_conntrack_udp_timeout=1"),
                     QStringLiteral("net.netfilter.nf_conntrack_udp_timeout_stream=1")}));
    }

    void cleanupTestCase()
    {
        if (m_up)
            lab({QStringLiteral("down"), kPrefix});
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
        QVERIFY2(bothMapped(gamePortRules()), qPrintable(gamePortRules().join(QLatin1Char('\n'))));

        // The joiner's game lists the host's game and joins it.
        QTest::qWait(2000); // the flows the searches made before hosting time out
        joiner.send("server " + kRouterWan.toUtf8());
        QVERIFY2(joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 10000),
                 qPrintable(joiner.lines.join(QLatin1Char('\n'))));
        QCOMPARE(joinerGame.events(QStringLiteral("gameinfo")).first().text(QStringLiteral("name")),
                 QStringLiteral("Lab Game"));
        QVERIFY(joinerGame.waitForEvents(QStringLiteral("bulk-done"), 1, 30000));
        QVERIFY(game.waitForEvents(QStringLiteral("bulk-done"), 1, 30000));
        for (const PeerProcess* side : {&joinerGame, &game}) {
            const PeerEvent done = side->events(QStringLiteral("bulk-done")).first();
            QCOMPARE(done[QStringLiteral("ok")], QStringLiteral("1"));
            const PeerEvent received = side->events(QStringLiteral("bulk-received")).first();
            QCOMPARE(received[QStringLiteral("intact")], QStringLiteral("1"));
            QCOMPARE(received[QStringLiteral("bytes")], QString::number(4 * 1024 * 1024));
        }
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
        QVERIFY2(waitForRules(bothMapped), qPrintable(host.lines.join(QLatin1Char('\n'))));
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

private:
    bool m_up = false;
};

QTEST_GUILESS_MAIN(HostE2e)
#include "test_host_e2e.moc"
