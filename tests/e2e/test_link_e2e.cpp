// The link by code end to end, in the NAT lab (tests/link/nat_lab.sh): on one side's machine the
// host's game (lan-peer's remote-host role) and `brindock --headless --host`, on the other the
// joining `brindock --headless --server CODE` and its local game, mosquitto on the lab's internet as
// the meeting point and coturn as the STUN server and the host's TURN relay. The joiner's game lists
// the host's game within 10 s of the joiner's start and a join carries 4 MiB each way intact, direct
// where the NAT kinds punch and through the relay where they do not; without a working relay the
// joiner says why; the relay refusing the password or not running is told and hosting goes on; a
// link on the relay moves to a direct path found later, mid-transfer; a wrong code reaches nothing
// of the host's game.
#include "link/join_code.h"
#include "peer_process.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace
{

const QString kLanPeer = QStringLiteral(LAN_PEER_PATH);
const QString kBrindock = QStringLiteral(BRINDOCK_PATH);

QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

bool lab(const QStringList& arguments)
{
    QProcess process;
    process.start(env("LAB_SCRIPT"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("nat_lab.sh %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
        return false;
    }
    return true;
}

template <typename Process>
bool startIn(Process& process, const QString& role, const QString& program, const QStringList& arguments)
{
    return process.start(QStringLiteral("ip"),
                         QStringList{QStringLiteral("netns"), QStringLiteral("exec"),
                                     env("LAB_PREFIX") + QLatin1Char('-') + role, program} +
                             arguments);
}

QStringList servers()
{
    const QString net = env("LAB_NET");
    return {QStringLiteral("--meet"), net + QStringLiteral(":1883"), QStringLiteral("--stun"),
            net + QStringLiteral(":3478")};
}

// --turn naming the lab's coturn, with the password given or the lab's own.
QStringList turnArguments(const QString& password = env("LAB_TURN_PASSWORD"), quint16 port = 3478)
{
    return {QStringLiteral("--turn"),
            QStringLiteral("%1:%2@%3:%4").arg(env("LAB_TURN_USER"), password, env("LAB_NET")).arg(port)};
}

// The host's program in host mode, on the host's machine.
bool startHost(BrindockProcess& host, const QStringList& more = {})
{
    return startIn(host, QStringLiteral("a-host"), kBrindock,
                   QStringList{QStringLiteral("--headless"), QStringLiteral("--host"),
                               QStringLiteral("--wine-prefix"),
                               QStringLiteral("/nonexistent/brindock-host")} +
                       servers() + more);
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

// The lines of a fresh status that start with `name: ` (the last line of status is `servererror`
// or a host's field: all of it has come once the asked field has).
QStringList statusLines(BrindockProcess& process, const QString& name)
{
    const QString prefix = name + QStringLiteral(": ");
    const qsizetype from = process.lines.size();
    process.send("status");
    process.waitForLine([&](const QString& l) { return l.startsWith(prefix); }, 5000);
    QTest::qWait(200);
    QStringList found;
    for (qsizetype i = from; i < process.lines.size(); ++i)
        if (process.lines[i].startsWith(prefix))
            found << process.lines[i];
    return found;
}

// The joiner's `path:` line of a fresh status.
QString pathLine(BrindockProcess& joiner)
{
    const QStringList lines = statusLines(joiner, QStringLiteral("path"));
    return lines.isEmpty() ? QString() : lines.first();
}

// Runs the lab script's command in a role's namespace (nft, tc), false when it fails.
bool inLab(const QString& role, const QStringList& command)
{
    return lab(QStringList{QStringLiteral("exec"), env("LAB_PREFIX"), role} + command);
}

// The packets the host's machine has sent to the relay's port, by an nft counter put there first.
bool countToRelay()
{
    return inLab(QStringLiteral("a-host"),
                 {QStringLiteral("nft"), QStringLiteral("add table ip relaycount")}) &&
           inLab(QStringLiteral("a-host"),
                 {QStringLiteral("nft"),
                  QStringLiteral("add chain ip relaycount out { type filter hook output priority 0; }")}) &&
           inLab(QStringLiteral("a-host"),
                 {QStringLiteral("nft"), QStringLiteral("flush chain ip relaycount out")}) &&
           inLab(QStringLiteral("a-host"),
                 {QStringLiteral("nft"),
                  QStringLiteral("add rule ip relaycount out ip daddr %1 udp dport 3478 counter")
                      .arg(env("LAB_NET"))});
}

qint64 packetsToRelay()
{
    QProcess process;
    process.start(env("LAB_SCRIPT"), {QStringLiteral("exec"), env("LAB_PREFIX"), QStringLiteral("a-host"),
                                      QStringLiteral("nft"), QStringLiteral("list chain ip relaycount out")});
    if (!process.waitForFinished(10000))
        return -1;
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("packets (\\d+)")).match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The relayed port the host's status names ("relay: relayed address 44.100.0.1:49152 at ..."), 0 if none.
quint16 relayedPort(const LineProcess& host)
{
    const QRegularExpression pattern(QStringLiteral("^relay: relayed address [0-9.]+:(\\d+) at "));
    for (const QString& line : host.lines)
        if (const QRegularExpressionMatch match = pattern.match(line); match.hasMatch())
            return quint16(match.captured(1).toUInt());
    return 0;
}

// Whether coturn holds the relayed port open (an allocation on it), as `ss` on the internet sees it.
bool relayHolds(quint16 port)
{
    QProcess process;
    process.start(env("LAB_SCRIPT"),
                  {QStringLiteral("exec"), env("LAB_PREFIX"), QStringLiteral("net"), QStringLiteral("ss"),
                   QStringLiteral("-Huln"), QStringLiteral("sport = :%1").arg(port)});
    return process.waitForFinished(10000) && !process.readAllStandardOutput().trimmed().isEmpty();
}

bool kinds(const QString& host, const QString& joiner)
{
    return lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("a"), host}) &&
           lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("b"), joiner});
}

// The lab's UDP between the two sides' public addresses (not through the relay) dropped on the
// internet, or let through again.
bool blockDirect(bool block)
{
    if (!block)
        return inLab(QStringLiteral("net"),
                     {QStringLiteral("nft"), QStringLiteral("delete table ip direct")});
    return inLab(QStringLiteral("net"), {QStringLiteral("nft"), QStringLiteral("add table ip direct")}) &&
           inLab(QStringLiteral("net"),
                 {QStringLiteral("nft"),
                  QStringLiteral("add chain ip direct forward { type filter hook forward priority 0; }")}) &&
           inLab(QStringLiteral("net"),
                 {QStringLiteral("nft"),
                  QStringLiteral(
                      "add rule ip direct forward ip saddr 45.100.0.0/16 ip daddr 45.100.0.0/16 drop")});
}

QString dump(const LineProcess& host, const LineProcess& joiner)
{
    return QStringLiteral("host:\n") + host.lines.join(QLatin1Char('\n')) + QStringLiteral("\njoiner:\n") +
           joiner.lines.join(QLatin1Char('\n'));
}

// One link in the lab: the host's game with its Brindock in host mode on side a, the joiner's game
// with its Brindock joining by the code on side b, each game doing a bulk exchange of `bulk` bytes
// once listed.
struct LabLink {
    explicit LabLink(qint64 bulkBytes = 4 * 1024 * 1024)
        : bulk(bulkBytes), game(clock), joinerGame(clock), host(clock), joiner(clock)
    {
        clock.start();
    }
    ~LabLink()
    {
        // QtTest cuts a failure's message short: the whole of both consoles goes to stderr.
        if (QTest::currentTestFailed())
            fprintf(stderr, "%s\n", qPrintable(dumped()));
        joiner.send("quit");
        host.send("quit");
    }

    // The host's game and the host in host mode, until the link waits for joiners.
    bool startHosting(const QStringList& hostArguments)
    {
        const QString bytes = QString::number(bulk);
        if (!startIn(game, QStringLiteral("a-host"), kLanPeer,
                     {QStringLiteral("remote-host"), QStringLiteral("--bind"), QStringLiteral("0.0.0.0:6112"),
                      QStringLiteral("--name"), QStringLiteral("Linked Game"), QStringLiteral("--tcp"),
                      QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"), bytes}) ||
            !game.waitForEvents(QStringLiteral("ready"), 1) || !startHost(host, hostArguments))
            return false;
        code = hostCode(host);
        return brindock::link::classifyServerText(code) == brindock::link::ServerText::Code &&
               host.waitForLine(
                   [](const QString& l) { return l.startsWith(QLatin1String("The link waits")); }, 10000);
    }

    // The joiner's game and the joiner, given the code.
    bool startJoining()
    {
        if (!startIn(joinerGame, QStringLiteral("b-host"), kLanPeer,
                     {QStringLiteral("local-game"), QStringLiteral("--join"), QStringLiteral("bulk"),
                      QStringLiteral("--bulk-bytes"), QString::number(bulk)}) ||
            !joinerGame.waitForEvents(QStringLiteral("ready"), 1))
            return false;
        joinerStarted = clock.elapsed();
        return startIn(joiner, QStringLiteral("b-host"), kBrindock,
                       QStringList{QStringLiteral("--headless"), QStringLiteral("--server"), code.toLower(),
                                   QStringLiteral("--wine-prefix"),
                                   QStringLiteral("/nonexistent/brindock-joiner")} +
                           servers());
    }

    // Both bulk exchanges done and every byte as sent, each way.
    bool bulkDone(int ms = 60000)
    {
        return joinerGame.waitForEvents(QStringLiteral("bulk-done"), 1, ms) &&
               game.waitForEvents(QStringLiteral("bulk-done"), 1, ms) && bulkIntact(joinerGame, bulk) &&
               bulkIntact(game, bulk);
    }

    bool quit()
    {
        joiner.send("quit");
        host.send("quit");
        return joiner.waitForExit(10000) && host.waitForExit(15000);
    }

    QString dumped() const { return dump(host, joiner); }

    qint64 bulk;
    QElapsedTimer clock;
    PeerProcess game, joinerGame;
    BrindockProcess host, joiner;
    QString code;
    qint64 joinerStarted = 0;
};

bool said(const LineProcess& process, const QString& text)
{
    return process.lines.join(QLatin1Char('\n')).contains(text);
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

    // The game listed within 10 s and 4 MiB each way intact, on the path the pair of NAT kinds takes:
    // direct where a punch goes, through the host's relay where one side maps per destination and the
    // other filters by port. A relay that refuses the password is told and direct pairs still work.
    void theJoinersGameReachesTheHostsGame_data()
    {
        QTest::addColumn<QString>("hostKind");
        QTest::addColumn<QString>("joinerKind");
        QTest::addColumn<QString>("turn"); // "", "good" or "wrong"
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("end"); // how the host ends: "quit", or "join" (host mode off) first
        const auto row = [](const char* name, const char* host, const char* joiner, const char* turn,
                            const char* path, const char* end) {
            QTest::newRow(name) << QString::fromLatin1(host) << QString::fromLatin1(joiner)
                                << QString::fromLatin1(turn) << QString::fromLatin1(path)
                                << QString::fromLatin1(end);
        };
        row("both public", "public", "public", "", "direct", "quit");
        row("both port-restricted", "port-restricted", "port-restricted", "", "direct", "quit");
        row("both symmetric, relay", "symmetric", "symmetric", "good", "relayed", "join");
        row("symmetric and port-restricted, relay", "symmetric", "port-restricted", "good", "relayed",
            "quit");
        row("both port-restricted, relay refuses", "port-restricted", "port-restricted", "wrong", "direct",
            "quit");
    }
    void theJoinersGameReachesTheHostsGame()
    {
        QFETCH(QString, hostKind);
        QFETCH(QString, joinerKind);
        QFETCH(QString, turn);
        QFETCH(QString, path);
        QFETCH(QString, end);
        QVERIFY(kinds(hostKind, joinerKind));
        LabLink link;
        const QString wrongPassword = QStringLiteral("not-the-password-0193");
        QStringList hostArguments;
        if (turn == QLatin1String("good"))
            hostArguments = turnArguments();
        else if (turn == QLatin1String("wrong"))
            hostArguments = turnArguments(wrongPassword);
        QVERIFY2(link.startHosting(hostArguments), qPrintable(link.dumped()));
        if (turn == QLatin1String("good")) {
            QVERIFY2(
                link.host.waitForLine(
                    [](const QString& l) { return l.startsWith(QLatin1String("relay: relayed address ")); },
                    10000),
                qPrintable(link.dumped()));
        } else if (turn == QLatin1String("wrong")) {
            QVERIFY2(link.host.waitForLine(
                         [](const QString& l) {
                             return l.startsWith(QLatin1String("The relay is not working: ")) &&
                                    l.contains(QLatin1String("refuses the user name or password"));
                         },
                         10000),
                     qPrintable(link.dumped()));
            const QStringList relay = statusLines(link.host, QStringLiteral("relay"));
            QVERIFY2(relay.size() == 1 && relay.first().startsWith(QLatin1String("relay: not working: ")),
                     qPrintable(relay.join(QLatin1Char('\n'))));
        }
        QVERIFY(link.startJoining());
        QVERIFY2(link.joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 10000),
                 qPrintable(link.dumped()));
        qInfo("listed %lld ms after the joiner's start", link.clock.elapsed() - link.joinerStarted);
        QCOMPARE(link.joinerGame.events(QStringLiteral("gameinfo")).first().text(QStringLiteral("name")),
                 QStringLiteral("Linked Game"));
        const QString pathNow = pathLine(link.joiner);
        QVERIFY2(pathNow.startsWith(QStringLiteral("path: ") + path), qPrintable(pathNow));
        // The host's status says the joiner's path as the joiner's does.
        const QStringList joiners = statusLines(link.host, QStringLiteral("joiner"));
        QVERIFY2(joiners.size() == 1 && joiners.first().startsWith(QStringLiteral("joiner: ") + path),
                 qPrintable(joiners.join(QLatin1Char('\n'))));

        QVERIFY2(link.bulkDone(), qPrintable(link.dumped()));
        QVERIFY(said(link.joiner, QStringLiteral("Server Proxy connected!")));
        // The password is the relay's secret: nothing of the host's says it.
        QVERIFY(!said(link.host, env("LAB_TURN_PASSWORD")));
        QVERIFY(!said(link.host, wrongPassword));
        if (turn != QLatin1String("good")) {
            QVERIFY(link.quit());
            return;
        }
        // The allocation is given back at an orderly end, host mode switched off or the program's
        // exit, not left to the relay's timeout ten minutes later.
        const quint16 relayed = relayedPort(link.host);
        QVERIFY(relayed != 0);
        QVERIFY(relayHolds(relayed));
        if (end == QLatin1String("join")) {
            link.host.send("join");
            QVERIFY2(link.host.waitForLine(
                         [](const QString& l) { return l == QLatin1String("hosting: off"); }, 15000),
                     qPrintable(link.dumped()));
            QTRY_VERIFY_WITH_TIMEOUT(!relayHolds(relayed), 3000);
            QVERIFY(link.quit());
        } else {
            QVERIFY(link.quit());
            QTRY_VERIFY_WITH_TIMEOUT(!relayHolds(relayed), 3000);
        }
    }

    // No pair works (one side maps per destination, the other filters by port): the joiner says
    // why, a reason true to where the host's relay stands.
    void noPathWithoutAWorkingRelay_data()
    {
        QTest::addColumn<QString>("turn");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no relay")
            << ""
            << "path: none: Your NAT and the host's both change ports per destination: the "
               "host can name a relay (--turn)";
        QTest::newRow("the relay refuses") << "wrong"
                                           << "path: none: No direct path to the host works, and the host's "
                                              "relay is not working now";
    }
    void noPathWithoutAWorkingRelay()
    {
        QFETCH(QString, turn);
        QFETCH(QString, reason);
        QVERIFY(kinds(QStringLiteral("symmetric"), QStringLiteral("symmetric")));
        LabLink link;
        QVERIFY2(
            link.startHosting(turn.isEmpty() ? QStringList() : turnArguments(QStringLiteral("wrong-one"))),
            qPrintable(link.dumped()));
        if (!turn.isEmpty())
            QVERIFY(link.host.waitForLine(
                [](const QString& l) { return l.startsWith(QLatin1String("relay: not working: ")); }, 10000));
        QVERIFY(link.startJoining());
        QVERIFY2(link.joiner.waitForLine(
                     [](const QString& l) {
                         return l.startsWith(QLatin1String("Your NAT")) ||
                                l.startsWith(QLatin1String("No direct path"));
                     },
                     20000),
                 qPrintable(link.dumped()));
        const QString pathNow = pathLine(link.joiner);
        QVERIFY2(pathNow.startsWith(reason), qPrintable(pathNow));
        QCOMPARE(link.game.events(QStringLiteral("searchgame")).size(), 0);
        QVERIFY(link.quit());
    }

    // The relay not running: the host says so and goes on hosting; a joiner that a direct path
    // reaches is linked as without a relay.
    void theRelayDown()
    {
        QVERIFY(kinds(QStringLiteral("public"), QStringLiteral("public")));
        QVERIFY(lab({QStringLiteral("stop"), env("LAB_PREFIX"), QStringLiteral("turnserver")}));
        LabLink link(64 * 1024);
        const bool hosting = link.startHosting(turnArguments());
        const bool told = link.host.waitForLine(
            [](const QString& l) {
                return l.startsWith(QLatin1String("The relay is not working: ")) &&
                       l.contains(QLatin1String("It is tried again later; hosting goes on without it."));
            },
            15000);
        const QStringList relay = statusLines(link.host, QStringLiteral("relay"));
        const bool joined =
            link.startJoining() && link.joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 10000);
        const QString pathNow = pathLine(link.joiner);
        const bool done = link.bulkDone();
        QVERIFY(lab({QStringLiteral("turn"), env("LAB_PREFIX")}));
        QVERIFY2(hosting && told, qPrintable(link.dumped()));
        QVERIFY2(relay.size() == 1 && relay.first().startsWith(QLatin1String("relay: not working: ")),
                 qPrintable(relay.join(QLatin1Char('\n'))));
        QVERIFY2(joined && pathNow.startsWith(QLatin1String("path: direct")), qPrintable(link.dumped()));
        QVERIFY(done);
        // Tried again meanwhile (after 2 s, 4 s, ...), each try failing alike: told once.
        QCOMPARE(link.host.lines.filter(QStringLiteral("The relay is not working: ")).size(), 1);
        QVERIFY(link.quit());
    }

    // A link that starts on the relay (the direct path blocked at first) moves to the direct pair
    // once it answers, mid-transfer and without the game noticing: every byte arrives, the host's
    // side follows and sends no more through the relay, and both sides' status says direct.
    void fromTheRelayToADirectPath()
    {
        QVERIFY(kinds(QStringLiteral("port-restricted"), QStringLiteral("port-restricted")));
        // Each side's uplink at 1 Mbit/s: the 4 MiB each way take half a minute, time for the move.
        for (const char* side : {"a-carrier", "b-carrier"})
            QVERIFY(inLab(QString::fromLatin1(side),
                          {QStringLiteral("tc"), QStringLiteral("qdisc"), QStringLiteral("replace"),
                           QStringLiteral("dev"), QStringLiteral("wan0"), QStringLiteral("root"),
                           QStringLiteral("tbf"), QStringLiteral("rate"), QStringLiteral("1mbit"),
                           QStringLiteral("burst"), QStringLiteral("32kbit"), QStringLiteral("latency"),
                           QStringLiteral("400ms")}));
        QVERIFY(blockDirect(true));
        QVERIFY(countToRelay());
        LabLink link;
        QVERIFY2(link.startHosting(turnArguments()), qPrintable(link.dumped()));
        QVERIFY(link.host.waitForLine(
            [](const QString& l) { return l.startsWith(QLatin1String("relay: relayed address ")); }, 10000));
        QVERIFY(link.startJoining());
        QVERIFY2(link.joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 15000),
                 qPrintable(link.dumped()));
        const QString before = pathLine(link.joiner);
        QVERIFY2(before.startsWith(QLatin1String("path: relayed")), qPrintable(before));
        // Long enough on the relay for the direct pairs' checks to give up: only checking them again
        // later finds the way that opens now.
        QTest::qWait(10000);
        QVERIFY(blockDirect(false));
        QVERIFY2(
            link.joiner.waitForLine(
                [](const QString& l) { return l.startsWith(QLatin1String("A better path: direct")); }, 30000),
            qPrintable(link.dumped()));
        QVERIFY2(link.host.waitForLine(
                     [](const QString& l) {
                         return l.startsWith(QLatin1String("A joiner's link moves to direct"));
                     },
                     10000),
                 qPrintable(link.dumped()));
        // Mid-transfer: neither side had all of it when the link moved.
        QCOMPARE(link.joinerGame.events(QStringLiteral("bulk-received")).size(), 0);
        QCOMPARE(link.game.events(QStringLiteral("bulk-received")).size(), 0);
        QTest::qWait(1000);
        const qint64 throughRelay = packetsToRelay();
        QVERIFY2(link.bulkDone(90000), qPrintable(link.dumped()));
        const qint64 afterwards = packetsToRelay() - throughRelay;
        qInfo("packets to the relay: %lld before the move, %lld after it", throughRelay, afterwards);
        // The relay carried the game's bytes (its refreshes and keep-alives are a few packets) ...
        QVERIFY(throughRelay > 1000);
        // ... and after the move nothing of the game's, though mebibytes went on.
        QVERIFY2(afterwards < 20, qPrintable(QString::number(afterwards)));
        QVERIFY(pathLine(link.joiner).startsWith(QLatin1String("path: direct")));
        const QStringList joiners = statusLines(link.host, QStringLiteral("joiner"));
        QVERIFY2(joiners.size() == 1 && joiners.first().startsWith(QLatin1String("joiner: direct")),
                 qPrintable(joiners.join(QLatin1Char('\n'))));
        QVERIFY(link.quit());
        for (const char* side : {"a-carrier", "b-carrier"})
            QVERIFY(inLab(QString::fromLatin1(side),
                          {QStringLiteral("tc"), QStringLiteral("qdisc"), QStringLiteral("del"),
                           QStringLiteral("dev"), QStringLiteral("wan0"), QStringLiteral("root")}));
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
};

QTEST_GUILESS_MAIN(LinkE2e)
#include "test_link_e2e.moc"
