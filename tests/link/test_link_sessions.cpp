// The host's and the joiner's sessions of a link by code against each other: a real broker as the
// meeting point (tests/link/with-lan-and-broker.sh), the link's socket on a LAN address of the test's
// namespace, and a stand-in for the host's game on this machine (a UDP and a TCP port). A joiner with
// the code reaches the game's search and its TCP port through the link, 4 MiB each way arrive intact
// and a game's end is passed on; a joiner with another code reaches nothing; two joiners at once;
// more joiners one after another than the host checks at once, each freed as it goes.
#include "link/join_code.h"
#include "link/link_host_session.h"
#include "link/link_join_session.h"

#include <QCryptographicHash>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <algorithm>
#include <memory>
#include <vector>

using namespace brindock::link;

namespace
{

brindock::MeetServer broker()
{
    const QString text = qEnvironmentVariable("BRINDOCK_TEST_BROKER");
    return {text.section(QLatin1Char(':'), 0, 0), quint16(text.section(QLatin1Char(':'), 1).toUInt())};
}

// The host's game: answers every search with the search's bytes reversed, and takes TCP connections.
struct HostsGame {
    QUdpSocket udp;
    QTcpServer tcp;
    QList<QByteArray> searches;
    HostsGame()
    {
        // One port number for both, as the game's 6112.
        QVERIFY(udp.bind(QHostAddress::LocalHost, 0));
        QVERIFY(tcp.listen(QHostAddress::LocalHost, udp.localPort()));
        QObject::connect(&udp, &QUdpSocket::readyRead, &udp, [this] {
            while (udp.hasPendingDatagrams()) {
                const QNetworkDatagram d = udp.receiveDatagram();
                searches << d.data();
                QByteArray answer = d.data();
                std::reverse(answer.begin(), answer.end());
                udp.writeDatagram(answer, d.senderAddress(), quint16(d.senderPort()));
            }
        });
    }
};

LinkHostSettings hostSettings(const HostsGame& game)
{
    LinkHostSettings settings;
    settings.meet = broker();
    settings.stun = {};
    settings.gamePort = game.udp.localPort();
    return settings;
}

JoinSettings joinSettings()
{
    JoinSettings settings;
    settings.meet = broker();
    settings.stun = {};
    return settings;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(29);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The search sent to the joiner's loopback endpoint comes back as the host's game answered it.
bool searchAnswered(LinkJoinSession& joiner, HostsGame& game, const QByteArray& search)
{
    QUdpSocket local;
    if (!local.bind(QHostAddress::LocalHost, 0))
        return false;
    const qsizetype before = game.searches.size();
    QByteArray expected = search;
    std::reverse(expected.begin(), expected.end());
    for (int attempt = 0; attempt < 20; ++attempt) {
        local.writeDatagram(search, LinkJoinSession::localAddress(), joiner.searchPort());
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 250) {
            QTest::qWait(10);
            while (local.hasPendingDatagrams())
                if (local.receiveDatagram().data() == expected)
                    return game.searches.size() > before;
        }
    }
    return false;
}

// What a session says goes to the test's log, for a failure's sake.
template <typename Session> void logLines(Session& session, const char* who)
{
    QObject::connect(&session, &Session::lineAdded, &session,
                     [who](const QString& line) { qInfo("%s: %s", who, qPrintable(line)); });
}

} // namespace

class TestLinkSessions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(broker().port != 0, "BRINDOCK_TEST_BROKER names no broker"); }

    void aJoinerWithTheCodeReachesTheGame()
    {
        HostsGame game;
        const JoinCode code = makeJoinCode();
        LinkHostSession host(code, hostSettings(game));
        QElapsedTimer clock;
        clock.start();
        logLines(host, "host");
        LinkJoinSession joiner(*readJoinCode(code.text().toLower()), joinSettings());
        logLines(joiner, "joiner");
        QCOMPARE(joiner.state(), PathState::Searching);
        QTRY_VERIFY_WITH_TIMEOUT(joiner.ready(), 10000);
        qInfo("linked %lld ms after the joiner's start: %s", clock.elapsed(), qPrintable(joiner.pathText()));
        QCOMPARE(joiner.state(), PathState::Direct);
        QVERIFY2(joiner.pathText().startsWith(QLatin1String("direct over IPv4 ")),
                 qPrintable(joiner.pathText()));
        QTRY_COMPARE(host.joiners().size(), 1);
        QVERIFY(!host.joiners().first().relayed);

        QSignalSpy sent(&joiner, &LinkJoinSession::searchSent);
        QVERIFY(searchAnswered(joiner, game,
                               QByteArrayLiteral("\xf7\x2f\x10\x00PX3W\x1a\x00\x00\x00\x00\x00\x00\x00")));
        QVERIFY(sent.size() >= 1);

        // A game connection: 4 MiB each way, intact, then the host's game ends it.
        QTcpSocket local;
        local.connectToHost(LinkJoinSession::localAddress(), joiner.streamPort());
        QVERIFY(local.waitForConnected(2000));
        // The joining game speaks first, as the game's join request does: its stream's first bytes
        // make the host's connection to its game.
        const QByteArray up = randomBytes(4 << 20);
        const QByteArray down = randomBytes((4 << 20) + 7).mid(7);
        local.write(up);
        QTRY_VERIFY_WITH_TIMEOUT(game.tcp.hasPendingConnections(), 5000);
        QTcpSocket* far = game.tcp.nextPendingConnection();
        far->write(down);
        QByteArray gotUp, gotDown;
        QElapsedTimer waited;
        waited.start();
        while ((gotUp.size() < up.size() || gotDown.size() < down.size()) && waited.elapsed() < 60000) {
            QTest::qWait(5);
            gotUp += far->readAll();
            gotDown += local.readAll();
        }
        QCOMPARE(gotUp.size(), up.size());
        QCOMPARE(gotDown.size(), down.size());
        QCOMPARE(sha256(gotUp), sha256(up));
        QCOMPARE(sha256(gotDown), sha256(down));
        far->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(local.state(), QAbstractSocket::UnconnectedState, 5000);
    }

    void aWrongCodeReachesNothing()
    {
        HostsGame game;
        const JoinCode code = makeJoinCode();
        LinkHostSession host(code, hostSettings(game));
        JoinSettings settings = joinSettings();
        settings.hostAnswerLimitMs = 3000;
        LinkJoinSession joiner(makeJoinCode(), settings);
        QTRY_COMPARE_WITH_TIMEOUT(joiner.state(), PathState::None, 10000);
        QVERIFY2(joiner.pathText().contains(QLatin1String("No host answers this code: check it, and that the "
                                                          "host is in host mode")),
                 qPrintable(joiner.pathText()));
        QUdpSocket local;
        QVERIFY(local.bind(QHostAddress::LocalHost, 0));
        local.writeDatagram(QByteArrayLiteral("search"), LinkJoinSession::localAddress(),
                            joiner.searchPort());
        QTcpSocket stream;
        stream.connectToHost(LinkJoinSession::localAddress(), joiner.streamPort());
        QTest::qWait(1000);
        QVERIFY(game.searches.isEmpty());
        QVERIFY(!game.tcp.hasPendingConnections());
        QCOMPARE(stream.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(host.joiners().isEmpty());
    }

    void twoJoinersAtOnce()
    {
        HostsGame game;
        const JoinCode code = makeJoinCode();
        LinkHostSession host(code, hostSettings(game));
        logLines(host, "host");
        LinkJoinSession first(code, joinSettings());
        logLines(first, "first");
        LinkJoinSession second(code, joinSettings());
        logLines(second, "second");
        QTRY_VERIFY_WITH_TIMEOUT(first.ready() && second.ready(), 10000);
        QTRY_COMPARE(host.joiners().size(), 2);
        QVERIFY(searchAnswered(first, game, QByteArrayLiteral("first")));
        QVERIFY(searchAnswered(second, game, QByteArrayLiteral("second")));
    }

    // Each joiner that goes tells the host, which frees its link and its checks at once: however
    // many come and go, the next one links.
    void joinersComeAndGo()
    {
        HostsGame game;
        const JoinCode code = makeJoinCode();
        LinkHostSession host(code, hostSettings(game));
        logLines(host, "host");
        for (int i = 0; i < LinkHostSession::kMaxChecksAtOnce + 4; ++i) {
            auto joiner = std::make_unique<LinkJoinSession>(code, joinSettings());
            QTRY_VERIFY_WITH_TIMEOUT(joiner->ready(), 10000);
            QTRY_COMPARE(host.joiners().size(), 1);
            joiner.reset();
            QTRY_COMPARE_WITH_TIMEOUT(host.joiners().size(), 0, 2000);
        }
    }

    // Joiners come and go, more over the hosting than the host checks at once: each one gone frees
    // its room (its checks, its relay permissions), so the next is still answered and linked.
    void moreJoinersOverTimeThanChecksAtOnce()
    {
        HostsGame game;
        const JoinCode code = makeJoinCode();
        LinkHostSession host(code, hostSettings(game));
        const int batch = LinkHostSession::kMaxChecksAtOnce / 2;
        for (int round = 0; round < 2; ++round) {
            std::vector<std::unique_ptr<LinkJoinSession>> joiners;
            for (int i = 0; i < batch; ++i)
                joiners.push_back(std::make_unique<LinkJoinSession>(code, joinSettings()));
            QTRY_VERIFY_WITH_TIMEOUT(
                std::all_of(joiners.cbegin(), joiners.cend(), [](const auto& j) { return j->ready(); }),
                15000);
            QTRY_COMPARE(host.joiners().size(), batch);
            joiners.clear();
            // Each one gone closes its link; the host frees its room.
            QTRY_VERIFY_WITH_TIMEOUT(host.joiners().isEmpty(), 20000);
        }
        LinkJoinSession last(code, joinSettings());
        logLines(last, "last");
        QTRY_VERIFY_WITH_TIMEOUT(last.ready(), 10000);
        QVERIFY(searchAnswered(last, game, QByteArrayLiteral("last")));
    }
};

QTEST_GUILESS_MAIN(TestLinkSessions)
#include "test_link_sessions.moc"
