// The link by code end to end, in the NAT lab (tests/link/nat_lab.sh): on one side's machine the
// host's game (lan-peer's remote-host role) and `brindock --headless --host`, on the other the
// joining `brindock --headless --server CODE` and its local game, mosquitto on the lab's internet as
// the meeting point and coturn as the STUN server. The joiner's game lists the host's game within
// 10 s of the joiner's start and a join carries 4 MiB each way intact, with both sides public and
// with both behind port-restricted NATs; a wrong code reaches nothing of the host's game.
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
    const qsizetype from = joiner.lines.size();
    joiner.send("status");
    joiner.waitForLine([](const QString& l) { return l.startsWith(QLatin1String("path: ")); }, 5000);
    for (qsizetype i = from; i < joiner.lines.size(); ++i)
        if (joiner.lines[i].startsWith(QLatin1String("path: ")))
            return joiner.lines[i];
    return {};
}

QString dump(const LineProcess& host, const LineProcess& joiner)
{
    return QStringLiteral("host:\n") + host.lines.join(QLatin1Char('\n')) + QStringLiteral("\njoiner:\n") +
           joiner.lines.join(QLatin1Char('\n'));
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
};

QTEST_GUILESS_MAIN(LinkE2e)
#include "test_link_e2e.moc"
