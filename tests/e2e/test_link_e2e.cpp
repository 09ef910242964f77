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
