// The built brindock --headless between the simulated local game (127.0.0.1) and remote host
// (127.0.0.2), with a stranger at 127.0.0.3 that sends game infos to the search port.
#include "peer_process.h"

#include <QRegularExpression>
#include <QTest>

namespace
{

// Sixteen bytes as lower-case hex without separators, the form of an event's "bytes" field, so the
// two compare as plain text.
const QString kProbeOne = QStringLiteral("f7321000010000000100000002000000");
// The game name as the game writes it: UTF-8.
const QString kGameName = QStringLiteral("Friday 4v4 ★ Straße");

// Product and version are the same as in localGameArguments. Tests that need a different host find
// a flag with indexOf and replace the item after it, so each flag they change must be followed
// directly by its value.
QStringList hostArguments()
{
    return {QStringLiteral("remote-host"),
            QStringLiteral("--bind"),
            QStringLiteral("127.0.0.2:6112"),
            QStringLiteral("--product"),
            QStringLiteral("PX3W"),
            QStringLiteral("--version"),
            QStringLiteral("26"),
            QStringLiteral("--name"),
            kGameName,
            QStringLiteral("--slots-total"),
            QStringLiteral("12"),
            QStringLiteral("--slots-used"),
            QStringLiteral("3"),
            QStringLiteral("--slots-available"),
            QStringLiteral("9"),
            QStringLiteral("--tcp"),
            QStringLiteral("echo")};
}

// The name "Planted" and the 99 slots differ from the real host's, so a game info that slipped
// through would show in gname and gmax. It pushes to 6110, the port the searches leave from,
// without being asked.
QStringList strangerArguments()
{
    return {QStringLiteral("remote-host"),     QStringLiteral("--bind"),
            QStringLiteral("127.0.0.3:6112"),  QStringLiteral("--no-tcp"),
            QStringLiteral("--name"),          QStringLiteral("Planted"),
            QStringLiteral("--slots-total"),   QStringLiteral("99"),
            QStringLiteral("--push-to"),       QStringLiteral("127.0.0.1:6110"),
            QStringLiteral("--push-interval"), QStringLiteral("40")};
}

// The game, the host and the stranger can all bind port 6112 because each has a loopback address
// of its own.
QStringList localGameArguments()
{
    return {QStringLiteral("local-game"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1:6112"),
            QStringLiteral("--product"),  QStringLiteral("PX3W"),   QStringLiteral("--version"),
            QStringLiteral("26")};
}

// The server is given without a port. The Wine prefix lies under /nonexistent, so the outcome does
// not depend on a prefix of the user who runs the test.
QStringList brindockArguments()
{
    return {QStringLiteral("--headless"), QStringLiteral("--server"), QStringLiteral("127.0.0.2"),
            QStringLiteral("--wine-prefix"), QStringLiteral("/nonexistent/brindock-e2e-prefix")};
}

// Both macros must expand to string literals, since QStringLiteral takes nothing else; the build
// supplies the paths.
const QString kLanPeer = QStringLiteral(LAN_PEER_PATH);
const QString kBrindock = QStringLiteral(BRINDOCK_PATH);

} // namespace

// The tests share fixed addresses and ports, so they have to run one after another, and nothing
// else on the machine may hold those ports meanwhile.
class TestE2eDiscovery : public QObject
{
    Q_OBJECT
private slots:
    void remoteGameReachesTheLocalGame()
    {
        QElapsedTimer clock;
        clock.start();
        // All processes get the same clock, which makes the times of their events comparable with
        // each other and with startedMs.
        PeerProcess host(clock), stranger(clock), game(clock);
        QVERIFY(host.start(kLanPeer, hostArguments()));
        QVERIFY(stranger.start(kLanPeer, strangerArguments()));
        QVERIFY(game.start(kLanPeer, localGameArguments()));
        // The peers are ready before brindock starts; otherwise its first probe or search could go
        // out with nobody listening.
        QVERIFY(host.waitForEvents("ready", 1));
        QVERIFY(stranger.waitForEvents("ready", 1));
        QVERIFY(game.waitForEvents("ready", 1));
        // The host reports the game info it will send. This is the reference for every later byte
        // comparison, and it must not be empty, or a missing field on both sides would compare
        // equal.
        const QString hostInfo = host.events("ready").first()["gameinfo"];
        QVERIFY(!hostInfo.isEmpty());

        BrindockProcess brindock(clock);
        const qint64 startedMs = clock.elapsed();
        QVERIFY(brindock.start(kBrindock, brindockArguments()));

        // The probe goes out from 6111 and the local game answers it.
        QVERIFY2(game.waitForEvents("refreshgame", 1), qPrintable(brindock.err));
        const PeerEvent probe = game.events("refreshgame").first();
        QCOMPARE(probe["from"], QStringLiteral("127.0.0.1:6111"));
        QCOMPARE(probe["bytes"], kProbeOne);
        QVERIFY(game.waitForEvents("searchgame-sent", 1));
        // The local game's answer to the probe is the template the searches to the host are
        // checked against below.
        const QString captured = game.events("searchgame-sent").first()["bytes"];

        // The first game info reaches the local game, from the relay port.
        QVERIFY2(game.waitForEvents("gameinfo", 1, 15000), qPrintable(brindock.err));
        const PeerEvent first = game.events("gameinfo").first();
        const qint64 firstInfoMs = first.atMs - startedMs;
        qInfo("start to first game info delivered to the local game: %lld ms", firstInfoMs);
        QCOMPARE(first["from"], QStringLiteral("127.0.0.1:6113"));
        QCOMPARE(first["bytes"], hostInfo);

        // The searches carry the captured search with the counter in byte 12: 1, 2, 3, ...
        QVERIFY(host.waitForEvents("searchgame", 11, 15000));
        const QList<PeerEvent> searches = host.events("searchgame");
        for (int i = 0; i < 11; ++i) {
            const QByteArray bytes = QByteArray::fromHex(searches[i]["bytes"].toLatin1());
            const QByteArray expected = QByteArray::fromHex(captured.toLatin1());
            QCOMPARE(searches[i]["from"], QStringLiteral("127.0.0.1:6110"));
            QCOMPARE(bytes.size(), 16);
            // The counter is one decimal digit: i = 0 gives 1, i = 8 gives 9, i = 9 gives 0 and i
            // = 10 gives 1 again.
            QCOMPARE(int(quint8(bytes.at(12))), (i + 1) % 10);
            // Of the 16 bytes only byte 12 may differ: the 12 before it and the 3 after it must be
            // the captured ones.
            QCOMPARE(bytes.left(12), expected.left(12));
            QCOMPARE(bytes.mid(13), expected.mid(13));
        }

        // Every game info the host sent reaches the local game byte for byte; nothing else does.
        QTest::qWait(300);
        // The host goes on sending, so the count is taken first and the game is then given time to
        // catch up with at least that many.
        const int sent = host.events("gameinfo-sent").size();
        QVERIFY(game.waitForEvents("gameinfo", sent, 5000));
        for (const PeerEvent& info : game.events("gameinfo")) {
            QCOMPARE(info["bytes"], hostInfo);
            QCOMPARE(info.text("name"), kGameName);
        }
        QVERIFY(game.events("datagram").isEmpty());
        // The stranger did send all along.
        QVERIFY(stranger.events("gameinfo-sent").size() > 10);

        // The window shows the game, and the server link was requested once.
        const auto status = brindock.status();
        QCOMPARE(status.value("gname"), kGameName);
        QCOMPARE(status.value("gmax"), QStringLiteral("12"));
        QCOMPARE(status.value("gemp"), QStringLiteral("6"));
        QCOMPARE(status.value("bulb1"), QStringLiteral("clLime"));
        QCOMPARE(status.value("Label15"), QStringLiteral("[127.0.0.2]"));
        QCOMPARE(status.value("timer1"), QStringLiteral("enabled 330"));
        QCOMPARE(status.value("version"), QStringLiteral("The Frozen Throne 1.26"));
        // The number of answers and the time of the last one vary from run to run, so only the
        // fixed middle of the text is compared.
        QVERIFY2(status.value("answers").contains(QStringLiteral(" from [127.0.0.2], the last ")),
                 qPrintable(status.value("answers")));
        QVERIFY(!brindock.lines.join('\n').contains(QStringLiteral("No answer")));
        QVERIFY(host.waitForEvents("tcp-accepted", 1));
        // The wait is met by one or more connections; the exact count is what shows that no second
        // link was made.
        QCOMPARE(host.events("tcp-accepted").size(), 1);
        // The connection's source port is picked by the system, so only the address in front of it
        // is compared.
        QVERIFY(host.events("tcp-accepted").first()["from"].startsWith(QStringLiteral("127.0.0.1:")));
        QVERIFY2(!brindock.err.contains("Brindock: "), brindock.err.constData()); // no error report
    }

    // One brindock is taken through three texts in the server box with no host running. Its stderr
    // accumulates, so the expected number of "Brindock: " reports goes from 0 to 1 to 2, and the
    // order of the steps matters.
    void serverBoxRules()
    {
        QElapsedTimer clock;
        clock.start();
        PeerProcess game(clock);
        QVERIFY(game.start(kLanPeer, localGameArguments()));
        QVERIFY(game.waitForEvents("ready", 1));
        BrindockProcess brindock(clock);
        QVERIFY(
            brindock.start(kBrindock, {"--headless", "--wine-prefix", "/nonexistent/brindock-e2e-prefix"}));
        // The local game has sent its search before an address is typed, so the silence that
        // follows does not merely come from having no search to pass on.
        QVERIFY(game.waitForEvents("searchgame-sent", 1));

        // Half-typed: scans run, nothing is sent, nothing is reported.
        brindock.send("server 10.0.");
        QTest::qWait(1000);
        QCOMPARE(brindock.status().value("Label15"), QStringLiteral("[10.0.]"));
        QVERIFY2(!brindock.err.contains("Brindock: "), brindock.err.constData());

        // A name that cannot be found is reported once, not on every tick.
        brindock.send("server no-such-host.invalid");
        QElapsedTimer waited;
        waited.start();
        // How long a failed lookup takes depends on the resolver, hence polling with a generous
        // limit. The top-level name .invalid is reserved and never resolves. qWait runs the event
        // loop, which lets new output arrive.
        while (!brindock.err.contains("no-such-host.invalid") && waited.elapsed() < 20000)
            QTest::qWait(20);
        QVERIFY2(brindock.err.contains("Brindock: Cannot find the game server \"no-such-host.invalid\""),
                 brindock.err.constData());
        // At the 330 ms interval that timer1 shows in the first test, 2 s covers about six ticks,
        // enough for a repeated report to appear.
        QTest::qWait(2000);
        QCOMPARE(brindock.err.count("Brindock: "), 1);
        QCOMPARE(brindock.status().value("Label15"), QStringLiteral("[no-such-host.invalid]"));

        // An address with the port added is told once, with what to type instead.
        brindock.send("server 10.0.0.5:6112");
        waited.restart();
        while (!brindock.err.contains("10.0.0.5:6112") && waited.elapsed() < 10000)
            QTest::qWait(20);
        // The expected text ends with the line break, so nothing may follow the suggested address
        // on its line.
        QVERIFY2(
            brindock.err.contains("Brindock: The game server \"10.0.0.5:6112\" has a port: the port is "
                                  "always 6112, so only the address goes in the Server IP box (10.0.0.5)\n"),
            brindock.err.constData());
        QTest::qWait(1000);
        // One report for the unknown name and one for the port; a repeat of either would make it
        // three.
        QCOMPARE(brindock.err.count("Brindock: "), 2);
    }

    void strangerChangesNothing()
    {
        QElapsedTimer clock;
        clock.start();
        PeerProcess stranger(clock), game(clock);
        QVERIFY(stranger.start(kLanPeer, strangerArguments()));
        QVERIFY(game.start(kLanPeer, localGameArguments()));
        QVERIFY(game.waitForEvents("ready", 1));
        BrindockProcess brindock(clock);
        QVERIFY(brindock.start(kBrindock, brindockArguments()));

        // Scanning an address where no host answers, while the stranger sends game infos.
        QVERIFY(game.waitForEvents("searchgame-sent", 1));
        // The predicate accepts any line, so this only waits until brindock has printed something.
        QVERIFY(brindock.waitForLine([](const QString&) { return true; }));
        QTest::qWait(1500);
        // The stranger is not waited for at the start; this count shows that it was sending while
        // the game stayed empty.
        QVERIFY(stranger.events("gameinfo-sent").size() > 20);
        QVERIFY(game.events("gameinfo").isEmpty());
        QVERIFY(game.events("datagram").isEmpty());
        auto status = brindock.status();
        // QString() equals an empty field as well as one that is absent from the status.
        QCOMPARE(status.value("gname"), QString());
        QCOMPARE(status.value("gmax"), QString());
        QCOMPARE(status.value("gemp"), QString());
        QCOMPARE(status.value("bulb3"), QStringLiteral("clRed"));
        QCOMPARE(status.value("bulb4"), QStringLiteral("clRed")); // no server link requested

        // The real host comes up: its game shows, the stranger's still does not.
        PeerProcess host(clock);
        QVERIFY(host.start(kLanPeer, hostArguments()));
        // Three game infos rather than one leave the stranger time to get one in between, which
        // the loop below would catch. Their arrival also means the host has reported ready, so
        // first() has an element.
        QVERIFY(game.waitForEvents("gameinfo", 3, 10000));
        const QString hostInfo = host.events("ready").first()["gameinfo"];
        for (const PeerEvent& info : game.events("gameinfo"))
            QCOMPARE(info["bytes"], hostInfo);
        status = brindock.status();
        QCOMPARE(status.value("gname"), kGameName);
        QCOMPARE(status.value("gmax"), QStringLiteral("12"));
        QCOMPARE(status.value("gemp"), QStringLiteral("6"));
        QVERIFY2(!brindock.err.contains("Brindock: "), brindock.err.constData()); // no error report
    }

    // The one test that waits the real 10 s: a host on another patch never answers, and the player
    // is told so once, naming what the host must do.
    void silentHostIsToldAfterTenSeconds()
    {
        QElapsedTimer clock;
        clock.start();
        QStringList otherPatch = hostArguments();
        // Only the value after --version changes, from 26 to 27; the local game stays at 26.
        otherPatch[otherPatch.indexOf(QStringLiteral("--version")) + 1] = QStringLiteral("27");
        PeerProcess host(clock), game(clock);
        QVERIFY(host.start(kLanPeer, otherPatch));
        QVERIFY(game.start(kLanPeer, localGameArguments()));
        QVERIFY(host.waitForEvents("ready", 1));
        QVERIFY(game.waitForEvents("ready", 1));
        BrindockProcess brindock(clock);
        QVERIFY(brindock.start(kBrindock, brindockArguments()));

        // The host reports the searches it drops. This shows that they do arrive and that the
        // silence is the host's, not a broken path, and it gives the start of the ten seconds.
        QVERIFY(host.waitForEvents("searchgame-ignored", 1, 10000));
        const qint64 firstSearchMs = host.events("searchgame-ignored").first().atMs;
        const auto isNoAnswer = [](const QString& line) {
            return line.startsWith(QLatin1String("No answer"));
        };
        QVERIFY2(brindock.waitForLine(isNoAnswer, 15000), qPrintable(brindock.lines.join('\n')));
        // indexOf with a regular expression must match the whole line, hence the trailing ".*";
        // filter, further down, is content with a partial match.
        const qsizetype at = brindock.lines.indexOf(QRegularExpression(QStringLiteral("^No answer.*")));
        // lineTimesMs runs parallel to lines, so the same index gives the time at which that line
        // arrived.
        const qint64 afterMs = brindock.lineTimesMs[at] - firstSearchMs;
        qInfo("no-answer line %lld ms after the first search", afterMs);
        // The limits leave slack around 10 s, because the host notes a search slightly after it
        // was sent and the line is noticed with some delay. A search at 1200 ms and a line at
        // 11300 ms give 10100, which passes.
        QVERIFY2(afterMs >= 9800 && afterMs <= 11500, qPrintable(QString::number(afterMs)));
        QCOMPARE(
            brindock.lines[at],
            QStringLiteral("No answer from [127.0.0.2] for 10 s. The host must be in the game's Local Area "
                           "Network screen with a game open, run the same game version (The Frozen Throne "
                           "1.26), and have UDP and TCP port 6112 reachable."));
        QVERIFY(game.events("gameinfo").isEmpty());

        // Several more ticks pass before the count, so a line repeated on each tick would be seen.
        QTest::qWait(1500);
        const auto status = brindock.status();
        QCOMPARE(brindock.lines.filter(QRegularExpression(QStringLiteral("^No answer"))).size(), 1);
        QCOMPARE(status.value("version"), QStringLiteral("The Frozen Throne 1.26"));
        QCOMPARE(status.value("answers"), QStringLiteral("0 from [127.0.0.2]"));
        QCOMPARE(status.value("servererror"), QStringLiteral("none"));
    }

    // A host whose game name holds a line break and a colour escape: status shows it escaped on the
    // gname line, adds no line of its own, and no escape reaches brindock's output.
    void gameNameIsShownEscaped()
    {
        QElapsedTimer clock;
        clock.start();
        PeerProcess host(clock), game(clock);
        QStringList arguments = hostArguments();
        // Printed raw, the line break would start a new line "gmax: 99" that reads like a status
        // field of its own. The final backslash checks that the escape character is itself
        // escaped.
        arguments[arguments.indexOf(QStringLiteral("--name")) + 1] =
            QStringLiteral("Evil\ngmax: 99\x1b[31m\\");
        QVERIFY(host.start(kLanPeer, arguments));
        QVERIFY(game.start(kLanPeer, localGameArguments()));
        QVERIFY(host.waitForEvents("ready", 1));
        QVERIFY(game.waitForEvents("ready", 1));
        BrindockProcess brindock(clock);
        QVERIFY(brindock.start(kBrindock, brindockArguments()));
        QVERIFY(game.waitForEvents("gameinfo", 1, 15000));
        QTest::qWait(200);
        // The position before the request marks where the new status block begins, so older output
        // is not searched.
        const qsizetype from = brindock.lines.size();
        const auto status = brindock.status();
        // The line break becomes the two characters \n, the escape byte becomes \x1b, and the
        // backslash is doubled, so a real backslash cannot be mistaken for an escape.
        QCOMPARE(status.value("gname"), QStringLiteral("Evil\\ngmax: 99\\x1b[31m\\\\"));
        QCOMPARE(status.value("gmax"), QStringLiteral("12"));
        const QStringList block = brindock.lines.mid(from);
        const qsizetype at = block.indexOf(QRegularExpression(QStringLiteral("gname: .*")));
        QVERIFY(at >= 0);
        QCOMPARE(block.at(at), QStringLiteral("gname: Evil\\ngmax: 99\\x1b[31m\\\\"));
        // The field after gname follows on the very next line, so the name took up just one.
        // value() gives an empty string past the end, which fails the check instead of reading out
        // of range.
        QVERIFY(block.value(at + 1).startsWith(QStringLiteral("gemp: ")));
        QCOMPARE(block.filter(QRegularExpression(QStringLiteral("^gmax: "))).size(), 1);
        // This looks at all output since the start, not only at the status block.
        QVERIFY(!brindock.lines.join('\n').contains(QChar(0x1b)));
    }
};

QTEST_GUILESS_MAIN(TestE2eDiscovery)
#include "test_e2e_discovery.moc"
