// The LAN peer simulator: its packets against the program's own reading, and its roles as processes.
#include "discovery/datagrams.h"
#include "peer_process.h"
#include "stream_pattern.h"
#include "w3gs.h"

#include <QCryptographicHash>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

using namespace lanpeer;

namespace
{

// LAN_PEER_PATH must be a string literal supplied by the build, since QStringLiteral takes nothing
// else.
const QString kLanPeer = QStringLiteral(LAN_PEER_PATH);

QByteArray allByteValues()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// Runs the event loop in 5 ms steps, so child process output is still read while it waits. On a
// timeout it returns an empty datagram, which makes the caller's comparison of the data fail, so
// callers need no separate check.
QNetworkDatagram waitForDatagram(QUdpSocket& socket, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!socket.hasPendingDatagrams() && clock.elapsed() < ms)
        QTest::qWait(5);
    return socket.hasPendingDatagrams() ? socket.receiveDatagram() : QNetworkDatagram();
}

} // namespace

class TestLanPeer : public QObject
{
    Q_OBJECT
private slots:
    void settingsEncoding_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one even byte") << QByteArray(1, '\0');
        QTest::newRow("one odd byte") << QByteArray(1, '\x01');
        QTest::newRow("seven zeros") << QByteArray(7, '\0');
        // The length is given because the literal starts with a zero byte, where a plain C string
        // would end. Eight bytes are one more than a full group of seven.
        QTest::newRow("eight bytes") << QByteArray("\x00\x01\x02\x03\xfe\xff\x10\x11", 8);
        QTest::newRow("every byte value") << allByteValues();
        QTest::newRow("game settings") << w3gs::rawSettings("Maps\\(2)EchoIsles.w3x", "Host");
    }
    void settingsEncoding()
    {
        QFETCH(QByteArray, raw);
        const QByteArray encoded = w3gs::encodeSettings(raw);
        // Zero bytes must vanish even when the input holds nothing else, as in the rows of zeros.
        QVERIFY(!encoded.contains('\0'));
        // One extra byte is spent on each started group of seven: 0 bytes stay 0, 1 becomes 2, 7
        // become 8, 8 become 10 and 256 become 293.
        QCOMPARE(encoded.size(), raw.size() + (raw.size() + 6) / 7);
        QCOMPARE(w3gs::decodeSettings(encoded), raw);
    }

    void gameInfoAsTheProgramReadsIt_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("used");
        QTest::addColumn<int>("available");
        QTest::addColumn<QString>("shownName");
        QTest::newRow("usual") << QByteArray("Friday 4v4") << 12 << 3 << 9 << QStringLiteral("Friday 4v4");
        QTest::newRow("utf8") << QByteArray("Straße ★") << 8 << 1 << 7 << QStringLiteral("Straße ★");
        QTest::newRow("full") << QByteArray("x") << 2 << 2 << 0 << QStringLiteral("x");
        QTest::newRow("more used than available") << QByteArray("y") << 10 << 5 << 3 << QStringLiteral("y");
        // The limit applies to the program's reader alone: it shows 30 of the 40 letters, while
        // the simulator's own reader must give back all 40.
        QTest::newRow("long name cut at 30 bytes")
            << QByteArray(40, 'L') << 12 << 1 << 11 << QString(30, QLatin1Char('L'));
        QTest::newRow("empty name") << QByteArray() << 4 << 1 << 3 << QString();
    }
    // Builds one packet and reads it twice, with the program's reader and then with the
    // simulator's. Agreement with the first shows that the simulator speaks the program's format;
    // the second shows that no field was lost on the way.
    void gameInfoAsTheProgramReadsIt()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, total);
        QFETCH(int, used);
        QFETCH(int, available);
        QFETCH(QString, shownName);
        w3gs::GameInfoFields fields;
        fields.product = "PX3W";
        fields.version = 26;
        fields.name = name;
        fields.settings = w3gs::rawSettings("Maps\\(4)TwistedMeadows.w3x", "Host");
        fields.slotsTotal = quint32(total);
        fields.slotsUsed = quint32(used);
        fields.slotsAvailable = quint32(available);
        fields.tcpPort = 6112;
        const QByteArray info = w3gs::gameInfo(fields);
        QCOMPARE(w3gs::packetId(info), std::optional<quint8>(w3gs::GameInfo));

        const auto shown = brindock::discovery::readAnnouncement(info);
        // QVERIFY leaves the function on failure, so the optional is not dereferenced when the
        // packet was refused.
        QVERIFY(shown);
        QCOMPARE(shown->maxSlots, total);
        // The expected count is a signed difference: 9 available and 3 used give 6, and 3
        // available and 5 used give -2. A reader that clamped or wrapped it would fail here.
        QCOMPARE(shown->emptySlots, available - used);
        QCOMPARE(shown->gameName, shownName);

        const auto back = w3gs::readGameInfo(info);
        QVERIFY(back);
        QCOMPARE(back->name, name);
        QCOMPARE(back->settings, fields.settings);
        QCOMPARE(back->slotsTotal, fields.slotsTotal);
        QCOMPARE(back->slotsUsed, fields.slotsUsed);
        QCOMPARE(back->slotsAvailable, fields.slotsAvailable);
        QCOMPARE(back->tcpPort, quint16(6112));
    }

    void patternDependsOnlyOnOffset()
    {
        StreamPattern whole(7), pieces(7);
        const QByteArray all = whole.next(1000);
        QByteArray cut;
        // The sizes add up to 1000, the length of the block taken in one go, so the joined pieces
        // must equal it byte for byte. This lets a receiver check the stream however TCP cuts it
        // up.
        for (int size : {1, 2, 5, 8, 13, 100, 871})
            cut += pieces.next(size);
        QCOMPARE(cut, all);
        QVERIFY(StreamPattern(8).next(1000) != all);
    }

    void localGameAnswersTheProbe()
    {
        // PeerProcess keeps a reference to the clock, not a copy, so the clock is declared first
        // and outlives it.
        QElapsedTimer clock;
        clock.start();
        PeerProcess game(clock);
        QVERIFY(game.start(kLanPeer, {"local-game", "--product", "3RAW", "--version", "24"}));
        // A datagram sent before the game has bound its port would be lost, and the probe is not
        // repeated.
        QVERIFY(game.waitForEvents("ready", 1));
        QUdpSocket probeEnd;
        QVERIFY(probeEnd.bind(QHostAddress::LocalHost, 6111));
        probeEnd.writeDatagram(brindock::discovery::buildProbe(1), QHostAddress::LocalHost, 6112);
        const QNetworkDatagram answer = waitForDatagram(probeEnd);
        QCOMPARE(answer.data().toHex(), QByteArray("f72f1000335241571800000000000000"));
        QCOMPARE(answer.senderPort(), 6112);
        QVERIFY(game.waitForEvents("refreshgame", 1));
        QCOMPARE(game.events("refreshgame").first()["from"], QStringLiteral("127.0.0.1:6111"));
    }

    void remoteHostAnswersItsOwnSearchOnly_data()
    {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("answered");
        // The host is started with version 26 and no product option, so this row also pins its
        // default product. Each of the two rows below changes a single field.
        QTest::newRow("own product and version") << QByteArray("PX3W") << 26 << true;
        QTest::newRow("other version") << QByteArray("PX3W") << 27 << false;
        QTest::newRow("other product") << QByteArray("3RAW") << 26 << false;
    }
    void remoteHostAnswersItsOwnSearchOnly()
    {
        QFETCH(QByteArray, product);
        QFETCH(int, version);
        QFETCH(bool, answered);
        QElapsedTimer clock;
        clock.start();
        PeerProcess host(clock);
        QVERIFY(host.start(kLanPeer, {"remote-host", "--no-tcp", "--name", "Answer", "--version", "26"}));
        QVERIFY(host.waitForEvents("ready", 1));
        QUdpSocket searcher;
        QVERIFY(searcher.bind(QHostAddress::LocalHost, 6110));
        searcher.writeDatagram(w3gs::searchGame(product, quint32(version), 4), QHostAddress("127.0.0.2"),
                               6112);
        if (answered) {
            const QNetworkDatagram info = waitForDatagram(searcher);
            // The host prints its announcement as hex in its ready event, so the answer is
            // compared with the whole packet and not just some fields.
            QCOMPARE(info.data().toHex(), host.events("ready").first()["gameinfo"].toLatin1());
            QCOMPARE(info.senderAddress(), QHostAddress("127.0.0.2"));
            QVERIFY(host.waitForEvents("searchgame", 1));
            QCOMPARE(host.events("searchgame").first()["counter"], QStringLiteral("4"));
        } else {
            // Silence proves nothing until the host has read the search. The test therefore waits
            // for the event saying it was ignored, then allows 100 ms for a stray answer.
            QVERIFY(host.waitForEvents("searchgame-ignored", 1));
            QTest::qWait(100);
            QVERIFY(!searcher.hasPendingDatagrams());
        }
    }

    void exchanges_data()
    {
        // The mode must stay the second host option in every row, because the test reads it with
        // at(1) and sends it in the join command.
        QTest::addColumn<QStringList>("hostOptions");
        QTest::addColumn<QStringList>("gameOptions");
        QTest::addColumn<QString>("doneEvent");
        QTest::newRow("echo") << QStringList{"--tcp", "echo"} << QStringList{"--echo-count", "50"}
                              << "echo-done";
        QTest::newRow("script") << QStringList{"--tcp", "script"} << QStringList{} << "script-done";
        QTest::newRow("bulk 64 MiB each way") << QStringList{"--tcp", "bulk", "--bulk-bytes", "64M"}
                                              << QStringList{"--bulk-bytes", "64M"} << "bulk-done";
        // A read rate on one side makes the other side's sending back up; this row slows the game
        // and the next one the host.
        QTest::newRow("bulk, slow local reader")
            << QStringList{"--tcp", "bulk", "--bulk-bytes", "24M"}
            << QStringList{"--bulk-bytes", "24M", "--read-rate", "16M"} << "bulk-done";
        QTest::newRow("bulk, slow host reader")
            << QStringList{"--tcp", "bulk", "--bulk-bytes", "24M", "--read-rate", "16M"}
            << QStringList{"--bulk-bytes", "24M"} << "bulk-done";
        // The two sides mirror each other: what one sends, here 0 or 8M, the other has to expect.
        QTest::newRow("bulk one way")
            << QStringList{"--tcp", "bulk", "--bulk-bytes", "0", "--bulk-expect", "8M"}
            << QStringList{"--bulk-bytes", "8M", "--bulk-expect", "0"} << "bulk-done";
    }
    void exchanges()
    {
        QFETCH(QStringList, hostOptions);
        QFETCH(QStringList, gameOptions);
        QFETCH(QString, doneEvent);
        const QString mode = hostOptions.at(1);
        QElapsedTimer clock;
        clock.start();
        // Both processes share one clock, so the times of their events can be compared.
        PeerProcess host(clock), game(clock);
        QVERIFY(host.start(kLanPeer, QStringList{"remote-host"} + hostOptions));
        QVERIFY(game.start(kLanPeer,
                           QStringList{"local-game", "--join-to", "127.0.0.2:6112", "--exit-when-done"} +
                               gameOptions));
        // Both sides must be ready before the join, or the game could connect before the host
        // listens.
        QVERIFY(host.waitForEvents("ready", 1));
        QVERIFY(game.waitForEvents("ready", 1));
        game.send("join " + mode.toLatin1());
        // The game ends by itself because of --exit-when-done. The long limit leaves room for the
        // 64 MiB and slowed rows.
        QVERIFY2(game.waitForExit(60000), "the local game did not finish its exchange");
        QCOMPARE(game.process.exitCode(), 0);
        // Besides checking the event, this makes sure that first() below is not called on an empty
        // list.
        QVERIFY(game.waitForEvents(doneEvent, 1));
        QVERIFY(host.waitForEvents("tcp-closed", 1, 30000));
        QCOMPARE(game.events(doneEvent).first()["ok"], QStringLiteral("1"));
        // In echo mode the done event is asked of the game alone.
        if (mode != "echo") {
            QVERIFY(host.waitForEvents(doneEvent, 1));
            QCOMPARE(host.events(doneEvent).first()["ok"], QStringLiteral("1"));
        }
        if (mode == "bulk") {
            // What one side sent is what the other received, checked by both checksums.
            const auto sentByGame = game.events("bulk-sent").first();
            // The host's bulk-sent and bulk-received events are not waited for themselves, so its
            // bulk-done must come after them.
            const auto receivedByHost = host.events("bulk-received").first();
            QCOMPARE(receivedByHost["sha256"], sentByGame["sha256"]);
            QCOMPARE(receivedByHost["bytes"], sentByGame["bytes"]);
            QCOMPARE(host.events("bulk-sent").first()["sha256"],
                     game.events("bulk-received").first()["sha256"]);
            QCOMPARE(game.events("bulk-received").first()["intact"], QStringLiteral("1"));
        }
    }

    void corruptedStreamIsCaught()
    {
        // A host that sends the expected pattern with one byte changed.
        QTcpServer server;
        // The test's own server takes the place of the remote host, at the address the game is
        // told to join.
        QVERIFY(server.listen(QHostAddress("127.0.0.2"), 6112));
        QElapsedTimer clock;
        clock.start();
        PeerProcess game(clock);
        QVERIFY(game.start(kLanPeer, {"local-game", "--join-to", "127.0.0.2:6112", "--bulk-bytes", "0",
                                      "--bulk-expect", "100000", "--exit-when-done"}));
        QVERIFY(game.waitForEvents("ready", 1));
        game.send("join bulk");
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket* link = server.nextPendingConnection();
        // Seed 2 has to be the pattern the game expects from a host; with another seed the first
        // difference would not be at the changed byte.
        QByteArray stream = StreamPattern(2).next(100000);
        // Flipping one bit guarantees a different byte, whatever the pattern holds there. The
        // offset counts from 0 and is the one first-diff must report.
        stream[54321] = char(stream[54321] ^ 0x01);
        // The data goes out as the event loop runs, which the wait below takes care of.
        link->write(stream);
        QVERIFY(game.waitForEvents("bulk-received", 1));
        const auto received = game.events("bulk-received").first();
        QCOMPARE(received["intact"], QStringLiteral("0"));
        QCOMPARE(received["first-diff"], QStringLiteral("54321"));
        // The checksum covers the bytes as received, damage included, not the expected pattern.
        QCOMPARE(received["sha256"],
                 QString::fromLatin1(QCryptographicHash::hash(stream, QCryptographicHash::Sha256).toHex()));
        QVERIFY(game.waitForExit(10000));
        // The damaged stream has to show in the exit code too: 1 here, against 0 after a good
        // exchange.
        QCOMPARE(game.process.exitCode(), 1);
    }
};

// No window system is needed, but QProcess and the sockets depend on the event loop of the core
// application this creates.
QTEST_GUILESS_MAIN(TestLanPeer)
#include "test_lan_peer.moc"
