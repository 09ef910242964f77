// The link's port mapped on the own router, end to end in the NAT lab (tests/link/nat_lab.sh): one
// side behind a symmetric NAT whose router runs miniupnpd, the other behind a port-restricted one.
// Without the mapping that pair needs a relay; with it the link goes direct to the mapped candidate,
// whichever side the router is on, and the mapping is gone from miniupnpd once the programs quit. A
// pair of routers that open nothing on request joins as before, each side saying once that its port
// is not mapped.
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

// What each game sends the other once listed: the link carries the game, not only the checks.
constexpr qint64 kBulkBytes = 256 * 1024;

QString joined(const LineProcess& process)
{
    return process.lines.join(QLatin1Char('\n'));
}

// The rules miniupnpd holds in the side's router.
QStringList upnpRules(const QString& side)
{
    QProcess process;
    process.start(env("LAB_SCRIPT"), {QStringLiteral("upnp-rules"), env("LAB_PREFIX"), side});
    if (!process.waitForFinished(10000))
        return {QStringLiteral("upnp-rules did not finish")};
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The external port of the link's mapping a console names, 0 if none.
quint16 mappedPort(const LineProcess& process)
{
    const QRegularExpression pattern(
        QStringLiteral("^The router maps the link's UDP port \\d+ to [0-9.]+:(\\d+) "));
    for (const QString& line : process.lines)
        if (const QRegularExpressionMatch match = pattern.match(line); match.hasMatch())
            return quint16(match.captured(1).toUInt());
    return 0;
}

qsizetype linesWith(const LineProcess& process, const QString& text)
{
    return process.lines.filter(text).size();
}

// Waits (running the loop) until some line of the whole console holds text.
bool waitForText(const LineProcess& process, const QString& text, int ms = 10000)
{
    QElapsedTimer waited;
    waited.start();
    while (linesWith(process, text) == 0) {
        if (waited.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// The host's game and the host in host mode on side a, the joiner's game and the joiner by the
// host's code on side b.
struct MappedLink {
    MappedLink() : game(clock), joinerGame(clock), host(clock), joiner(clock) { clock.start(); }
    ~MappedLink()
    {
        if (QTest::currentTestFailed())
            fprintf(stderr, "host:\n%s\njoiner:\n%s\n", qPrintable(joined(host)), qPrintable(joined(joiner)));
        joiner.send("quit");
        host.send("quit");
    }

    bool start()
    {
        if (!startIn(game, QStringLiteral("a-host"), kLanPeer,
                     {QStringLiteral("remote-host"), QStringLiteral("--bind"), QStringLiteral("0.0.0.0:6112"),
                      QStringLiteral("--name"), QStringLiteral("Mapped Game"), QStringLiteral("--tcp"),
                      QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"), QString::number(kBulkBytes)}) ||
            !game.waitForEvents(QStringLiteral("ready"), 1) ||
            !startIn(host, QStringLiteral("a-host"), kBrindock,
                     QStringList{QStringLiteral("--headless"), QStringLiteral("--host"),
                                 QStringLiteral("--wine-prefix"),
                                 QStringLiteral("/nonexistent/brindock-host")} +
                         servers()))
            return false;
        const QString prefix = QStringLiteral("code: ");
        if (!host.waitForLine([&](const QString& l) { return l.startsWith(prefix); }, 10000) ||
            !host.waitForLine([](const QString& l) { return l.startsWith(QLatin1String("The link waits")); },
                              10000))
            return false;
        const QString code =
            host.lines.filter(QRegularExpression(QStringLiteral("^code: "))).first().mid(prefix.size());
        if (brindock::link::classifyServerText(code) != brindock::link::ServerText::Code)
            return false;
        if (!startIn(joinerGame, QStringLiteral("b-host"), kLanPeer,
                     {QStringLiteral("local-game"), QStringLiteral("--join"), QStringLiteral("bulk"),
                      QStringLiteral("--bulk-bytes"), QString::number(kBulkBytes)}) ||
            !joinerGame.waitForEvents(QStringLiteral("ready"), 1))
            return false;
        return startIn(joiner, QStringLiteral("b-host"), kBrindock,
                       QStringList{QStringLiteral("--headless"), QStringLiteral("--server"), code,
                                   QStringLiteral("--wine-prefix"),
                                   QStringLiteral("/nonexistent/brindock-joiner")} +
                           servers());
    }

    bool bulkDone()
    {
        return joinerGame.waitForEvents(QStringLiteral("bulk-done"), 1, 30000) &&
               game.waitForEvents(QStringLiteral("bulk-done"), 1, 30000) &&
               bulkIntact(joinerGame, kBulkBytes) && bulkIntact(game, kBulkBytes);
    }

    bool quit()
    {
        joiner.send("quit");
        host.send("quit");
        return joiner.waitForExit(15000) && host.waitForExit(15000);
    }

    QElapsedTimer clock;
    PeerProcess game, joinerGame;
    BrindockProcess host, joiner;
};

} // namespace

class LinkMappedE2e : public QObject
{
    Q_OBJECT
private slots:
    // The meeting point, and coturn as the STUN server (no relay is named).
    void initTestCase()
    {
        QVERIFY(lab({QStringLiteral("broker"), env("LAB_PREFIX")}));
        QVERIFY(lab({QStringLiteral("turn"), env("LAB_PREFIX")}));
    }

    void directThroughTheMappedPort_data()
    {
        QTest::addColumn<QString>("hostKind");
        QTest::addColumn<QString>("joinerKind");
        QTest::addColumn<QString>("mappedSide"); // "a" (the host's) or "b" (the joiner's)
        QTest::addColumn<bool>("terminated");    // the joiner ends by SIGTERM, not by quit
        QTest::newRow("the host's router maps") << "symmetric-upnp"
                                                << "port-restricted"
                                                << "a" << false;
        QTest::newRow("the joiner's router maps") << "port-restricted"
                                                  << "symmetric-upnp"
                                                  << "b" << false;
        QTest::newRow("the joiner's router maps, SIGTERM") << "port-restricted"
                                                           << "symmetric-upnp"
                                                           << "b" << true;
    }
    void directThroughTheMappedPort()
    {
        QFETCH(QString, hostKind);
        QFETCH(QString, joinerKind);
        QFETCH(QString, mappedSide);
        QFETCH(bool, terminated);
        QVERIFY(lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("a"), hostKind}));
        QVERIFY(lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("b"), joinerKind}));
        MappedLink link;
        QVERIFY(link.start());
        QVERIFY(link.joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 10000));
        QCOMPARE(link.joinerGame.events(QStringLiteral("gameinfo")).first().text(QStringLiteral("name")),
                 QStringLiteral("Mapped Game"));
        BrindockProcess& mapping = mappedSide == QLatin1String("a") ? link.host : link.joiner;
        BrindockProcess& other = mappedSide == QLatin1String("a") ? link.joiner : link.host;
        const quint16 port = mappedPort(mapping);
        QVERIFY(port != 0);
        // No relay is named: only the mapped candidate reaches through the symmetric NAT.
        const QString n = mappedSide == QLatin1String("a") ? QStringLiteral("1") : QStringLiteral("2");
        const QString mapped = QStringLiteral("mapped 45.100.%1.2:%2").arg(n).arg(port);
        const QHash<QString, QString> joinerStatus = link.joiner.status();
        const QHash<QString, QString> hostStatus = link.host.status();
        if (mappedSide == QLatin1String("a")) {
            QVERIFY2(
                joinerStatus.value(QStringLiteral("path")).startsWith(QLatin1String("direct over IPv4 ")) &&
                    joinerStatus.value(QStringLiteral("path")).contains(mapped),
                qPrintable(joinerStatus.value(QStringLiteral("path"))));
        } else {
            QVERIFY2(
                joinerStatus.value(QStringLiteral("path")).startsWith(QLatin1String("direct over IPv4 ")),
                qPrintable(joinerStatus.value(QStringLiteral("path"))));
            QVERIFY2(
                hostStatus.value(QStringLiteral("joiner")).startsWith(QLatin1String("direct over IPv4 ")) &&
                    hostStatus.value(QStringLiteral("joiner")).contains(mapped),
                qPrintable(hostStatus.value(QStringLiteral("joiner"))));
        }
        // The side whose router opens nothing says so once; the other says nothing of it.
        QVERIFY(waitForText(other, QStringLiteral("is not mapped on the router")));
        QCOMPARE(linesWith(other, QStringLiteral("is not mapped on the router")), 1);
        QCOMPARE(linesWith(mapping, QStringLiteral("is not mapped on the router")), 0);
        QVERIFY(link.bulkDone());

        // The router holds the mapping while the link runs, and nothing of it after the end.
        const QString dport = QStringLiteral("dport %1 ").arg(port);
        QVERIFY2(!upnpRules(mappedSide).filter(dport).isEmpty(),
                 qPrintable(upnpRules(mappedSide).join('\n')));
        if (terminated) {
            link.joiner.process.terminate();
            QVERIFY(link.joiner.waitForExit(15000));
        }
        QVERIFY(link.quit());
        QVERIFY2(upnpRules(mappedSide).filter(dport).isEmpty(), qPrintable(upnpRules(mappedSide).join('\n')));
        QVERIFY2(upnpRules(mappedSide).isEmpty(), qPrintable(upnpRules(mappedSide).join('\n')));
    }

    // Routers that open no port on request: the join goes as before, with no mapped candidate.
    void noMappingWithoutUpnp()
    {
        QVERIFY(lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("a"),
                     QStringLiteral("port-restricted")}));
        QVERIFY(lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("b"),
                     QStringLiteral("port-restricted")}));
        MappedLink link;
        QVERIFY(link.start());
        QVERIFY(link.joinerGame.waitForEvents(QStringLiteral("gameinfo"), 1, 10000));
        qInfo("listed %lld ms after the start", link.clock.elapsed());
        const QString path = link.joiner.status().value(QStringLiteral("path"));
        QVERIFY2(path.startsWith(QLatin1String("direct over IPv4 ")) &&
                     !path.contains(QLatin1String("mapped")),
                 qPrintable(path));
        QVERIFY(link.bulkDone());
        for (BrindockProcess* side : {&link.host, &link.joiner}) {
            QVERIFY(waitForText(*side, QStringLiteral("is not mapped on the router")));
            QCOMPARE(mappedPort(*side), quint16(0));
            QCOMPARE(linesWith(*side, QStringLiteral("is not mapped on the router")), 1);
        }
        QVERIFY(link.quit());
    }
};

QTEST_GUILESS_MAIN(LinkMappedE2e)
#include "test_link_mapped_e2e.moc"
