// The link by code end to end, in the NAT lab (tests/link/nat_lab.sh): on one side's machine the
// host's game (lan-peer's remote-host role) and `brindock --headless --host`, on the other the
// joining `brindock --headless --server CODE` and its local game, mosquitto on the lab's internet as
// the meeting point and coturn as the STUN server and the host's TURN relay. The joiner's game lists
// the host's game within 10 s of the joiner's start and a join carries 4 MiB each way intact, direct
// where the NAT kinds punch and through the relay where they do not; without a working relay the
// joiner says why; the relay refusing the password or not running is told and hosting goes on; a
// link on the relay moves to a direct path found later, mid-transfer; a wrong code reaches nothing
// of the host's game. The line down mid-game on the joiner's router: for 3 s the game's connection
// survives with every byte intact, for 15 s it ends 10-13 s after the cut, told on both sides, and a
// new join works once the line is back. The Windows joiner under Wine against the Linux host (the
// Windows suite runs it).
#include "link/join_code.h"
#include "nat_lab_programs.h"
#include "peer_process.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace
{

const QString kLanPeer = QStringLiteral(LAN_PEER_PATH);
const QString kBrindock = QStringLiteral(BRINDOCK_PATH);

using namespace natlab;

// --turn naming the lab's coturn, with the password given or the lab's own.
QStringList turnArguments(const QString& password = env("LAB_TURN_PASSWORD"), quint16 port = 3478)
{
    return {QStringLiteral("--turn"),
            QStringLiteral("%1:%2@%3:%4").arg(env("LAB_TURN_USER"), password, env("LAB_NET")).arg(port)};
}

// The host's side (a) behind hostKind, the joiner's (b) behind joinerKind, with IPv6 beside IPv4
// when ipv6 is "ipv6".
bool kinds(const QString& hostKind, const QString& joinerKind, const QString& ipv6 = QString())
{
    const auto kind = [&](const char* side, const QString& name) {
        QStringList arguments{QStringLiteral("kind"), env("LAB_PREFIX"), QString::fromLatin1(side), name};
        if (!ipv6.isEmpty())
            arguments << ipv6;
        return lab(arguments);
    };
    return kind("a", hostKind) && kind("b", joinerKind);
}

// Runs the lab script's command in a role's namespace (nft, tc), false when it fails.
bool inLab(const QString& role, const QStringList& command)
{
    return lab(QStringList{QStringLiteral("exec"), env("LAB_PREFIX"), role} + command);
}

// What a command in a role's namespace writes to its standard output; a null string when it does
// not finish.
QString labOutput(const QString& role, const QStringList& command)
{
    QProcess process;
    process.start(env("LAB_SCRIPT"), QStringList{QStringLiteral("exec"), env("LAB_PREFIX"), role} + command);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// An nft table of the test's own in a role's namespace ("ip direct"), with one chain: its hook and
// policy, then its rules. Deleting the table takes all of it away again.
bool addTable(const QString& role, const QString& table, const QString& chain)
{
    return inLab(role, {QStringLiteral("nft"),
                        QStringLiteral("add table %1 { chain rules { %2 }; }").arg(table, chain)});
}

bool deleteTable(const QString& role, const QString& table)
{
    return inLab(role, {QStringLiteral("nft"), QStringLiteral("delete table ") + table});
}

// The packets the host's machine has sent to the relay's port, by an nft counter put there first.
bool countToRelay()
{
    return addTable(QStringLiteral("a-host"), QStringLiteral("ip relaycount"),
                    QStringLiteral("type filter hook output priority 0; ip daddr %1 udp dport 3478 counter;")
                        .arg(env("LAB_NET")));
}

qint64 packetsToRelay()
{
    const QString text = labOutput(QStringLiteral("a-host"),
                                   {QStringLiteral("nft"), QStringLiteral("list table ip relaycount")});
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("packets (\\d+)")).match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The lab's UDP between the two sides' public addresses (not through the relay) dropped on the
// internet, or let through again.
bool blockDirect(bool block)
{
    const QString table = QStringLiteral("ip direct");
    if (!block)
        return deleteTable(QStringLiteral("net"), table);
    return addTable(QStringLiteral("net"), table,
                    QStringLiteral("type filter hook forward priority 0; "
                                   "ip saddr 45.100.0.0/16 ip daddr 45.100.0.0/16 drop;"));
}

// The line down at SIDE's router (everything of the family it would pass on is dropped: inet both,
// ip IPv4, ip6 IPv6), or back.
bool cutLine(const QString& side, bool cut, const QString& family = QStringLiteral("inet"))
{
    const QString router = side + QStringLiteral("-router");
    const QString table = family + QStringLiteral(" cut");
    if (!cut)
        return deleteTable(router, table);
    return addTable(router, table, QStringLiteral("type filter hook forward priority -10; policy drop;"));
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
    return !labOutput(QStringLiteral("net"), {QStringLiteral("ss"), QStringLiteral("-Huln"),
                                              QStringLiteral("sport = :%1").arg(port)})
                .trimmed()
                .isEmpty();
}

// The lines of a fresh status that start with `name: ` (the last line of status is `servererror`
// or a host's field: all of it has come once the asked field has).
QStringList statusLines(BrindockProcess& process, const QString& name)
{
    // Among the lines that come after the command: an earlier status's line is no answer.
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

// The joiner's `path:` line of a fresh status, empty when none came.
QString pathLine(BrindockProcess& joiner)
{
    return statusLines(joiner, QStringLiteral("path")).value(0);
}

bool said(const LineProcess& process, const QString& text)
{
    return process.lines.join(QLatin1Char('\n')).contains(text);
}

// lan-peer's options of a bulk exchange: `bytes` ("4M") sent once the game's connection is up,
// then the options given.
QStringList bulk(const QString& bytes, const QStringList& more = {})
{
    return QStringList{QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"), bytes} + more;
}

// A game on the joiner's machine (lan-peer local-game with the options), until it is ready.
bool startLocalGame(PeerProcess& game, const QStringList& options)
{
    return startIn(game, QStringLiteral("b-host"), kLanPeer,
                   QStringList{QStringLiteral("local-game")} + options) &&
           game.waitForEvents(QStringLiteral("ready"), 1);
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

// Every byte each side's game sent came to the other, the same (SHA-256).
bool sameBytesBothWays(const PeerProcess& a, const PeerProcess& b, qint64 bytes)
{
    const auto sha256 = [](const PeerProcess& side, const char* event) {
        const QList<PeerEvent> events = side.events(QString::fromLatin1(event));
        return events.isEmpty() ? QString() : events.first()[QStringLiteral("sha256")];
    };
    return bulkIntact(a, bytes) && bulkIntact(b, bytes) && !sha256(a, "bulk-sent").isEmpty() &&
           sha256(a, "bulk-sent") == sha256(b, "bulk-received") && !sha256(b, "bulk-sent").isEmpty() &&
           sha256(b, "bulk-sent") == sha256(a, "bulk-received");
}

// One link in the lab: on side a the host's game (lan-peer remote-host, named "Linked Game") and
// its Brindock in host mode, on side b the joiner's game (local-game) and its Brindock joining by
// the host's code (see startJoiner), each process timed by the fixture's clock.
struct LabLink {
    LabLink() : game(clock), joinerGame(clock), host(clock), joiner(clock) { clock.start(); }
    ~LabLink()
    {
        // QtTest cuts a failure's message short: the whole of both consoles goes to stderr.
        if (QTest::currentTestFailed())
            fprintf(stderr, "host:\n%s\njoiner:\n%s\n", qPrintable(host.lines.join(QLatin1Char('\n'))),
                    qPrintable(joiner.lines.join(QLatin1Char('\n'))));
        joiner.send("quit");
        host.send("quit");
    }

    // The host's game (remote-host with gameOptions) and the host in host mode (with
    // hostArguments), until the link waits for joiners.
    bool startHosting(const QStringList& gameOptions = {}, const QStringList& hostArguments = {})
    {
        code = startHostSide(game, host, kLanPeer, kBrindock, gameOptions, hostArguments);
        return brindock::link::classifyServerText(code) == brindock::link::ServerText::Code &&
               host.waitForLine(
                   [](const QString& l) { return l.startsWith(QLatin1String("The link waits")); }, 10000);
    }

    // The joiner's game (local-game with gameOptions) and the joiner, given joinCode or else the
    // host's code in lower case (a code is read without case).
    bool startJoining(const QStringList& gameOptions = {}, const QString& joinCode = QString())
    {
        if (!startLocalGame(joinerGame, gameOptions))
            return false;
        joinerStarted = clock.elapsed();
        return startJoiner(joiner, joinCode.isEmpty() ? code.toLower() : joinCode);
    }

    // Both sides behind their NAT kinds, the host's game playing gameOptions, the joiner's
    // joinOptions (with --join: it joins once listed), until the joiner's game lists the host's.
    bool link(const QString& hostKind, const QString& joinerKind, const QStringList& gameOptions,
              const QStringList& joinOptions, const QString& ipv6 = QString())
    {
        return kinds(hostKind, joinerKind, ipv6) && startHosting(gameOptions) && startJoining(joinOptions) &&
               joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 20000);
    }

    // Both bulk exchanges of `bytes` done, every byte as sent, each way.
    bool bothReceived(qint64 bytes, int ms = 60000)
    {
        return joinerGame.waitForEvents(QStringLiteral("bulk-done"), 1, ms) &&
               game.waitForEvents(QStringLiteral("bulk-done"), 1, ms) &&
               sameBytesBothWays(game, joinerGame, bytes);
    }

    bool quit()
    {
        joiner.send("quit");
        host.send("quit");
        return joiner.waitForExit(15000) && host.waitForExit(15000);
    }

    // A failure's message: the consoles themselves go to stderr (see the destructor).
    QString dumped() const { return QStringLiteral("the consoles follow on stderr"); }

    QElapsedTimer clock;
    PeerProcess game, joinerGame;
    BrindockProcess host, joiner;
    QString code;
    qint64 joinerStarted = 0;
};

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
        const QString bytes = QStringLiteral("4M");
        QVERIFY2(link.startHosting(QStringList{QStringLiteral("--tcp")} + bulk(bytes), hostArguments),
                 qPrintable(link.dumped()));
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
        QVERIFY(link.startJoining(QStringList{QStringLiteral("--join")} + bulk(bytes)));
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

        QVERIFY2(link.bothReceived(4 * 1024 * 1024), qPrintable(link.dumped()));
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
        const QStringList hostGame = QStringList{QStringLiteral("--tcp")} + bulk(QStringLiteral("4M"));
        QVERIFY2(link.startHosting(hostGame, turn.isEmpty() ? QStringList()
                                                            : turnArguments(QStringLiteral("wrong-one"))),
                 qPrintable(link.dumped()));
        if (!turn.isEmpty())
            QVERIFY(link.host.waitForLine(
                [](const QString& l) { return l.startsWith(QLatin1String("relay: not working: ")); }, 10000));
        QVERIFY(link.startJoining(QStringList{QStringLiteral("--join")} + bulk(QStringLiteral("4M"))));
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
        LabLink link;
        const QString bytes = QStringLiteral("64K");
        const bool hosting =
            link.startHosting(QStringList{QStringLiteral("--tcp")} + bulk(bytes), turnArguments());
        const bool told = link.host.waitForLine(
            [](const QString& l) {
                return l.startsWith(QLatin1String("The relay is not working: ")) &&
                       l.contains(QLatin1String("It is tried again later; hosting goes on without it."));
            },
            15000);
        const QStringList relay = statusLines(link.host, QStringLiteral("relay"));
        const bool joined = link.startJoining(QStringList{QStringLiteral("--join")} + bulk(bytes)) &&
                            link.joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 10000);
        const QString pathNow = pathLine(link.joiner);
        const bool done = link.bothReceived(64 * 1024);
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
        const QString bytes = QStringLiteral("4M");
        QVERIFY2(link.startHosting(QStringList{QStringLiteral("--tcp")} + bulk(bytes), turnArguments()),
                 qPrintable(link.dumped()));
        QVERIFY(link.host.waitForLine(
            [](const QString& l) { return l.startsWith(QLatin1String("relay: relayed address ")); }, 10000));
        QVERIFY(link.startJoining(QStringList{QStringLiteral("--join")} + bulk(bytes)));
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
        QVERIFY2(link.bothReceived(4 * 1024 * 1024, 90000), qPrintable(link.dumped()));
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
        QVERIFY(kinds(QStringLiteral("public"), QStringLiteral("public")));
        LabLink link;
        QVERIFY2(link.startHosting(), qPrintable(link.dumped()));
        QVERIFY(link.startJoining({}, brindock::link::makeJoinCode().text()));
        QVERIFY2(link.joiner.waitForLine(
                     [](const QString& l) {
                         return l.startsWith(QLatin1String(
                             "No host answers this code: check it, and that the host is in host mode"));
                     },
                     15000),
                 qPrintable(link.dumped()));
        QVERIFY(pathLine(link.joiner).startsWith(QLatin1String("path: none: No host answers this code")));
        QCOMPARE(link.game.events(QStringLiteral("searchgame")).size(), 0);
        QCOMPARE(link.joinerGame.events(QStringLiteral("gameinfo")).size(), 0);
        QVERIFY(link.quit());
    }

    // The line down for about 3 s mid-transfer (each game reads 512 KiB a second of the other's
    // 4 MiB): the link finds the path again, the game's connection goes on, every byte intact.
    void aShortCutIsBridged()
    {
        LabLink linked;
        const QStringList slowly =
            bulk(QStringLiteral("4M"), {QStringLiteral("--read-rate"), QStringLiteral("512K")});
        QVERIFY2(linked.link(QStringLiteral("port-restricted"), QStringLiteral("port-restricted"),
                             QStringList{QStringLiteral("--tcp")} + slowly,
                             QStringList{QStringLiteral("--join")} + slowly),
                 qPrintable(linked.dumped()));
        QVERIFY2(linked.joinerGame.waitForEvents(QStringLiteral("tcp-connected"), 1, 10000),
                 qPrintable(linked.dumped()));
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
            qPrintable(linked.dumped()));
        QVERIFY2(linked.bothReceived(4 * 1024 * 1024), qPrintable(linked.dumped()));
        QVERIFY2(pathLine(linked.joiner).startsWith(QLatin1String("path: direct")),
                 qPrintable(linked.dumped()));
        // One connection carried it all: none ended and came again.
        QCOMPARE(linked.joinerGame.events(QStringLiteral("tcp-connected")).size(), 1);
        QCOMPARE(linked.game.events(QStringLiteral("tcp-accepted")).size(), 1);
        // The host saw the gap too, and waited it out.
        QVERIFY(said(linked.host, QStringLiteral("A joiner's path is lost: waiting 10 s")));
        QVERIFY(said(linked.host, QStringLiteral("A joiner's path is back: direct")));
        QCOMPARE(linked.host.status().value(QStringLiteral("joiners")), QStringLiteral("1"));
        QVERIFY(linked.quit());
    }

    // Both sides with IPv6 beside IPv4, and the line down for the chosen pair's family alone: a pair
    // of the other family answers the checks, the joiner moves the link there, the host follows, and
    // the game's connection goes on with every byte intact.
    void aLostPathMovesToAnotherPair()
    {
        LabLink linked;
        const QStringList slowly =
            bulk(QStringLiteral("4M"), {QStringLiteral("--read-rate"), QStringLiteral("512K")});
        QVERIFY2(linked.link(QStringLiteral("port-restricted"), QStringLiteral("port-restricted"),
                             QStringList{QStringLiteral("--tcp")} + slowly,
                             QStringList{QStringLiteral("--join")} + slowly, QStringLiteral("ipv6")),
                 qPrintable(linked.dumped()));
        QVERIFY2(linked.joinerGame.waitForEvents(QStringLiteral("tcp-connected"), 1, 10000),
                 qPrintable(linked.dumped()));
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
        QVERIFY2(moved, qPrintable(linked.dumped()));
        qInfo("%s", qPrintable(after));
        QVERIFY2(after.startsWith(QLatin1String("path: direct over ") +
                                  (overIpv6 ? QLatin1String("IPv4") : QLatin1String("IPv6"))),
                 qPrintable(after));
        QVERIFY2(linked.bothReceived(4 * 1024 * 1024), qPrintable(linked.dumped()));
        QCOMPARE(linked.joinerGame.events(QStringLiteral("tcp-connected")).size(), 1);
        QCOMPARE(linked.game.events(QStringLiteral("tcp-accepted")).size(), 1);
        QVERIFY(linked.quit());
    }

    // The line down for 15 s: the game's connection ends 10-13 s after the cut, as when a host goes
    // away, the host drops the joiner after as long, and once the line is back a new join (Reset)
    // by the same code carries a game again.
    void aLongCutEndsTheGameThenJoinsAgain()
    {
        LabLink linked;
        const QString bytes = QStringLiteral("1M");
        QVERIFY2(linked.link(QStringLiteral("port-restricted"), QStringLiteral("port-restricted"),
                             QStringList{QStringLiteral("--tcp")} + bulk(bytes),
                             QStringList{QStringLiteral("--join")} +
                                 bulk(bytes, {QStringLiteral("--read-rate"), QStringLiteral("16K")})),
                 qPrintable(linked.dumped()));
        QVERIFY2(linked.joinerGame.waitForEvents(QStringLiteral("tcp-connected"), 1, 10000),
                 qPrintable(linked.dumped()));
        QTest::qWait(1000);
        QVERIFY(cutLine(QStringLiteral("b"), true));
        const qint64 cutAt = linked.clock.elapsed();
        // The proxy ends the game's connection (the game, reading slowly, sees it after what it
        // still has), as when an address's host goes away.
        const QString ended = QStringLiteral("LOCAL Proxy connection CLOSED!");
        QVERIFY2(linked.joiner.waitForLine([&](const QString& l) { return l == ended; }, 20000),
                 qPrintable(linked.dumped()));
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
                 qPrintable(linked.dumped()));
        QCOMPARE(linked.host.status().value(QStringLiteral("joiners")), QStringLiteral("0"));
        QTest::qWait(int(std::max<qint64>(0, cutAt + 15000 - linked.clock.elapsed())));
        QVERIFY(cutLine(QStringLiteral("b"), false));

        // A new join by the same code once the line is back: the player presses Reset, the game
        // joins again.
        linked.joinerGame.process.kill();
        QVERIFY(linked.joinerGame.waitForExit(5000));
        PeerProcess again(linked.clock);
        QVERIFY(startLocalGame(again, QStringList{QStringLiteral("--join")} + bulk(bytes)));
        linked.joiner.send("reset");
        QVERIFY2(again.waitForEvents(QStringLiteral("bulk-done"), 1, 30000), qPrintable(linked.dumped()));
        QVERIFY(bulkIntact(again, 1024 * 1024));
        QVERIFY2(pathLine(linked.joiner).startsWith(QLatin1String("path: direct")),
                 qPrintable(linked.dumped()));
        QVERIFY(linked.quit());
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
        LabLink linked;
        const QStringList exchange = bulk(QStringLiteral("4M"));
        QVERIFY2(linked.link(hostKind, joinerKind, QStringList{QStringLiteral("--tcp")} + exchange,
                             QStringList{QStringLiteral("--join")} + exchange),
                 qPrintable(linked.dumped()));
        QCOMPARE(linked.joinerGame.events(QStringLiteral("gameinfo")).first().text(QStringLiteral("name")),
                 QStringLiteral("Linked Game"));
        QVERIFY2(linked.bothReceived(4 * 1024 * 1024), qPrintable(linked.dumped()));
        const QString path = pathLine(linked.joiner);
        // What the Windows program said, for the record of the run.
        qInfo("the Windows joiner's console:\n%s", qPrintable(linked.joiner.lines.join(QLatin1Char('\n'))));
        QVERIFY2(path.startsWith(QLatin1String("path: direct")), qPrintable(path));
        QVERIFY(
            linked.joiner.lines.join(QLatin1Char('\n')).contains(QLatin1String("Server Proxy connected!")));
        QVERIFY(linked.quit());
    }
};

QTEST_GUILESS_MAIN(LinkE2e)
#include "test_link_e2e.moc"
