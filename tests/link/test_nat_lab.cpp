// The connectivity checks across the NAT kinds a player meets: the NAT lab (tests/link/nat_lab.sh)
// with a host side and a joiner side, each behind a router of the kind the case names, coturn on the
// lab's internet as STUN server (and TURN relay). This program runs on the internet's machine; each
// side's socket is made inside that side's namespace, so that its packets cross its router. The
// candidates go from side to side directly (the meeting point is tested on its own).

#include "link/candidate_gathering.h"
#include "link/connectivity_checker.h"
#include "link/link_socket.h"
#include "link/turn_client.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sched.h>
#include <unistd.h>

using namespace brindock::link;
using namespace std::chrono_literals;
using brindock::host::stun::Endpoint;

namespace
{

QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

// Runs the lab script; a failed check when it fails.
bool lab(const QStringList& arguments)
{
    QProcess process;
    process.start(env("LAB_SCRIPT"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("nat_lab.sh %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// While it lives, this thread is in the role's network namespace: sockets made then stay there.
class InNamespace
{
public:
    explicit InNamespace(const QString& role)
    {
        m_own = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const QString path = QStringLiteral("/var/run/netns/%1-%2").arg(env("LAB_PREFIX"), role);
        const int other = open(qPrintable(path), O_RDONLY | O_CLOEXEC);
        if (m_own < 0 || other < 0 || setns(other, CLONE_NEWNET) != 0)
            qFatal("cannot enter %s", qPrintable(path));
        close(other);
    }
    ~InNamespace()
    {
        if (setns(m_own, CLONE_NEWNET) != 0)
            qFatal("cannot go back to the own namespace");
        close(m_own);
    }
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;

private:
    int m_own = -1;
};

ConnectivityChecker::Timing labTiming()
{
    ConnectivityChecker::Timing timing;
    timing.pairGiveUp = 4s;
    return timing;
}

// One side of the link: its socket and candidates in its machine's namespace, its checker, and the
// QUIC-like packets it receives.
struct Side {
    Side(const QString& role, quint16 port, ConnectivityChecker::Role checkRole,
         const check::Credentials& credentials)
        : gatherer(&socket, nullptr), checker(&socket, checkRole, credentials, nullptr)
    {
        checker.setTiming(labTiming());
        socket.setPacketHandler([this](const QByteArray& datagram, const Endpoint& from) {
            received.append(datagram);
            receivedFrom = from;
        });
        InNamespace in(role);
        bound = socket.bind(port);
        // The interfaces are read now, in the side's namespace.
        gatherer.gather(env("LAB_NET"), 3478);
    }

    LinkSocket socket{nullptr};
    CandidateGatherer gatherer;
    ConnectivityChecker checker;
    bool bound = false;
    QSignalSpy gathered{&gatherer, &CandidateGatherer::gathered};
    QSignalSpy chosen{&checker, &ConnectivityChecker::pathChosen};
    QSignalSpy lost{&checker, &ConnectivityChecker::pathLost};
    QSignalSpy noPath{&checker, &ConnectivityChecker::noPath};
    QList<QByteArray> received;
    Endpoint receivedFrom;
};

check::Credentials credentials(bool host, const QByteArray& key)
{
    return host ? check::Credentials::shared("host-side", "joiner-side", key)
                : check::Credentials::shared("joiner-side", "host-side", key);
}

QByteArray randomKey()
{
    QByteArray key(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), 8);
    return key;
}

// Every case binds ports of its own, so that no NAT state left by an earlier case meets it.
quint16 nextPort()
{
    static quint16 port = 21000;
    port += 2;
    return port;
}

QString describe(const QList<Candidate>& candidates)
{
    QStringList texts;
    for (const Candidate& c : candidates)
        texts.append(c.toString());
    return texts.join(QStringLiteral(", "));
}

// The two sides' candidates exchanged, both checkers started: the host's own, `hostLocal`, of which the
// joiner learns `toJoiner` (by default both the gathered ones).
void meet(Side& host, Side& joiner, std::optional<QList<Candidate>> hostLocal = {},
          std::optional<QList<Candidate>> toJoiner = {})
{
    host.checker.addLocalCandidates(hostLocal.value_or(host.gatherer.candidates()));
    joiner.checker.addLocalCandidates(joiner.gatherer.candidates());
    host.checker.addRemoteCandidates(joiner.gatherer.candidates());
    joiner.checker.addRemoteCandidates(toJoiner.value_or(host.gatherer.candidates()));
    host.checker.start();
    joiner.checker.start();
}

// The host's relayed candidate: a TURN allocation made from the host's machine (behind its NAT), its
// datagrams handed to the host's checker, what is not a check kept as the packets received.
struct Relay {
    explicit Relay(Side& side) : client(nullptr, quickTiming())
    {
        side.checker.setRelay(
            [this](const QByteArray& datagram, const Endpoint& peer) { return client.send(datagram, peer); });
        QObject::connect(&client, &TurnClient::received, &client,
                         [&side](const QByteArray& data, const QHostAddress& peer, quint16 port) {
                             if (!side.checker.receiveFromRelay(data, {peer, port})) {
                                 side.received.append(data);
                                 side.receivedFrom = {peer, port};
                             }
                         });
    }

    static TurnClient::Timing quickTiming()
    {
        TurnClient::Timing timing;
        timing.resends = {200ms, 600ms};
        timing.giveUp = 1500ms;
        return timing;
    }

    // Allocates from the side's namespace: the client's socket is made there.
    bool allocate(const QString& role)
    {
        InNamespace in(role);
        client.start({env("LAB_NET"), 3478, env("LAB_TURN_USER"), env("LAB_TURN_PASSWORD")});
        return QTest::qWaitFor([&] { return client.isAllocated(); }, 5000);
    }

    Candidate candidate() const
    {
        return {client.relayedAddress().address, client.relayedAddress().port, Candidate::Kind::Relayed,
                candidatePriority(Candidate::Kind::Relayed, 65535)};
    }

    TurnClient client;
};

// A host and a joiner, each behind a router of the kind given, their candidates gathered, and the
// host's relay allocated from the host's machine with a permission for every address of the joiner's
// that the relay can reach; the candidates not yet exchanged.
struct RelayedCase {
    RelayedCase()
        : key(randomKey()), port(nextPort()),
          host("a-host", port, ConnectivityChecker::Role::Controlled, credentials(true, key)),
          joiner("b-host", port + 1, ConnectivityChecker::Role::Controlling, credentials(false, key)),
          relay(host)
    {
    }

    // Sets the kinds and makes the case in `made`; leaves it empty where a step fails.
    static void make(const QString& hostKind, const QString& joinerKind, std::unique_ptr<RelayedCase>& made)
    {
        QVERIFY(lab({"kind", env("LAB_PREFIX"), "a", hostKind}));
        QVERIFY(lab({"kind", env("LAB_PREFIX"), "b", joinerKind}));
        auto ready = std::make_unique<RelayedCase>();
        QVERIFY(ready->relay.allocate("a-host"));
        QTRY_COMPARE_WITH_TIMEOUT(ready->host.gathered.size() + ready->joiner.gathered.size(), 2, 5000);
        for (const Candidate& c : ready->joiner.gatherer.candidates()) {
            if (reachableThroughRelay(c))
                ready->relay.client.permit(c.address);
        }
        made = std::move(ready);
    }

    const QByteArray key;
    const quint16 port;
    Side host;
    Side joiner;
    Relay relay;
};

// A packet each way on the chosen pair, from where the other side expects it.
void verifyCarries(Side& host, Side& joiner)
{
    const CandidatePair hostPair = *host.checker.selectedPair();
    const CandidatePair joinerPair = *joiner.checker.selectedPair();
    const QByteArray toJoiner = QByteArrayLiteral("\x40 from the host");
    const QByteArray toHost = QByteArrayLiteral("\x40 from the joiner");
    host.received.clear();
    joiner.received.clear();
    QVERIFY(host.checker.sendOnPath(toJoiner));
    QVERIFY(joiner.checker.sendOnPath(toHost));
    QTRY_COMPARE_WITH_TIMEOUT(joiner.received.size(), 1, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(host.received.size(), 1, 3000);

    QCOMPARE(joiner.received.first(), toJoiner);
    QCOMPARE(host.received.first(), toHost);
    QCOMPARE(joiner.receivedFrom, (Endpoint{joinerPair.remote.address, joinerPair.remote.port}));
    QCOMPARE(host.receivedFrom, (Endpoint{hostPair.remote.address, hostPair.remote.port}));
}

} // namespace

class TestNatLab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(lab({"turn", env("LAB_PREFIX")})); }

    // The lab's routers themselves: what comes in unasked from an address the machine never sent to
    // is dropped, but where the kind lets it in (a public machine; full cone, on IPv4 only).
    void unsolicitedDropped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("inOverIpv4");
        QTest::addColumn<bool>("inOverIpv6");
        QTest::addRow("public") << "public" << true << true;
        QTest::addRow("full-cone") << "full-cone" << true << false;
        QTest::addRow("address-restricted") << "address-restricted" << false << false;
        QTest::addRow("port-restricted") << "port-restricted" << false << false;
        QTest::addRow("symmetric") << "symmetric" << false << false;
        QTest::addRow("carrier") << "carrier" << false << false;
    }

    void unsolicitedDropped()
    {
        QFETCH(QString, kind);
        QFETCH(bool, inOverIpv4);
        QFETCH(bool, inOverIpv6);
        QVERIFY(lab({"kind", env("LAB_PREFIX"), "a", kind, "ipv6"}));
        Side side("a-host", nextPort(), ConnectivityChecker::Role::Controlled,
                  credentials(true, randomKey()));
        QTRY_COMPARE_WITH_TIMEOUT(side.gathered.size(), 1, 5000);
        const QList<Candidate>& candidates = side.gatherer.candidates();
        const auto find = [&](bool v6) {
            // The address the internet sees: the reflexive one behind a NAT, the machine's own else.
            Candidate found;
            for (const Candidate& c : candidates) {
                if ((c.address.protocol() == QAbstractSocket::IPv6Protocol) == v6 &&
                    (found.address.isNull() || c.kind == Candidate::Kind::ServerReflexive))
                    found = c;
            }
            return found;
        };
        const Candidate v4 = find(false);
        const Candidate v6 = find(true);
        QVERIFY(!v4.address.isNull() && !v6.address.isNull());
        // From addresses of the internet the machine never sent to.
        QUdpSocket stranger4;
        QUdpSocket stranger6;
        QVERIFY(stranger4.bind(QHostAddress(QStringLiteral("44.100.0.77")), 0));
        QVERIFY(stranger6.bind(QHostAddress(env("LAB_NET6")), 0));
        stranger4.writeDatagram(QByteArrayLiteral("\x40 over IPv4"), v4.address, v4.port);
        stranger6.writeDatagram(QByteArrayLiteral("\x40 over IPv6"), v6.address, v6.port);
        QTest::qWait(500);
        QCOMPARE(side.received.contains(QByteArrayLiteral("\x40 over IPv4")), inOverIpv4);
        QCOMPARE(side.received.contains(QByteArrayLiteral("\x40 over IPv6")), inOverIpv6);
    }

    void pathsAcrossKinds_data()
    {
        QTest::addColumn<QString>("hostKind");
        QTest::addColumn<QString>("joinerKind");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<QString>("path"); // direct over IPv4, over IPv6, or none
        const QStringList kinds{"public",          "full-cone", "address-restricted",
                                "port-restricted", "symmetric", "carrier"};
        // One side maps per destination and the other filters by port: nothing punches through.
        const auto fails = [](const QString& a, const QString& b) {
            const auto one = [](const QString& x, const QString& y) {
                return x == "symmetric" && (y == "port-restricted" || y == "symmetric" || y == "carrier");
            };
            return one(a, b) || one(b, a);
        };
        for (const QString& hostKind : kinds) {
            for (const QString& joinerKind : kinds) {
                QTest::addRow("%s-%s", qPrintable(hostKind), qPrintable(joinerKind))
                    << hostKind << joinerKind << false
                    << (fails(hostKind, joinerKind) ? QStringLiteral("none") : QStringLiteral("direct4"));
            }
        }
        // Over IPv6 the stateful firewalls open for simultaneous sends, whatever the IPv4 NATs do; and
        // a direct IPv6 pair goes before a direct IPv4 one.
        QTest::addRow("ipv6-symmetric-symmetric") << "symmetric"
                                                  << "symmetric" << true << "direct6";
        QTest::addRow("ipv6-symmetric-carrier") << "symmetric"
                                                << "carrier" << true << "direct6";
        QTest::addRow("ipv6-port-restricted-symmetric") << "port-restricted"
                                                        << "symmetric" << true << "direct6";
        QTest::addRow("ipv6-full-cone-full-cone") << "full-cone"
                                                  << "full-cone" << true << "direct6";
        QTest::addRow("ipv6-public-carrier") << "public"
                                             << "carrier" << true << "direct6";
    }

    void pathsAcrossKinds()
    {
        QFETCH(QString, hostKind);
        QFETCH(QString, joinerKind);
        QFETCH(bool, ipv6);
        QFETCH(QString, path);
        const QString v6 = ipv6 ? QStringLiteral("ipv6") : QString();
        QVERIFY(lab({"kind", env("LAB_PREFIX"), "a", hostKind, v6}));
        QVERIFY(lab({"kind", env("LAB_PREFIX"), "b", joinerKind, v6}));

        const QByteArray key = randomKey();
        const quint16 port = nextPort();
        Side host("a-host", port, ConnectivityChecker::Role::Controlled, credentials(true, key));
        Side joiner("b-host", port + 1, ConnectivityChecker::Role::Controlling, credentials(false, key));
        QVERIFY(host.bound && joiner.bound);
        QTRY_COMPARE_WITH_TIMEOUT(host.gathered.size() + joiner.gathered.size(), 2, 5000);
        qInfo("host: %s", qPrintable(describe(host.gatherer.candidates())));
        qInfo("joiner: %s", qPrintable(describe(joiner.gatherer.candidates())));
        QVERIFY2(host.gatherer.stunError().isEmpty(), qPrintable(host.gatherer.stunError()));
        QVERIFY2(joiner.gatherer.stunError().isEmpty(), qPrintable(joiner.gatherer.stunError()));
        QCOMPARE(std::any_of(host.gatherer.candidates().cbegin(), host.gatherer.candidates().cend(),
                             [](const Candidate& c) {
                                 return c.address.protocol() == QAbstractSocket::IPv6Protocol;
                             }),
                 ipv6);

        meet(host, joiner);
        if (path == "none") {
            QTRY_VERIFY_WITH_TIMEOUT(host.noPath.size() == 1 && joiner.noPath.size() == 1, 10000);
            QCOMPARE(host.chosen.size(), 0);
            QCOMPARE(joiner.chosen.size(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(host.checker.selectedPair() && joiner.checker.selectedPair(), 8000);
        const CandidatePair chosen = *joiner.checker.selectedPair();
        qInfo("joiner's path: %s; host's: %s", qPrintable(chosen.toString()),
              qPrintable(host.checker.selectedPair()->toString()));
        QVERIFY(!chosen.relayed());
        QCOMPARE(chosen.ipv6(), path == "direct6");
        QCOMPARE(host.checker.selectedPair()->ipv6(), path == "direct6");
        QCOMPARE(host.noPath.size(), 0);
        QCOMPARE(joiner.noPath.size(), 0);
        verifyCarries(host, joiner);
    }

    // Both sides map per destination: only the host's relay joins them, and the joiner needs no
    // credentials for it (the host's permission covers every port of the joiner's address).
    void relayedWhereNothingPunches()
    {
        std::unique_ptr<RelayedCase> made;
        RelayedCase::make("symmetric", "symmetric", made);
        QVERIFY(made);
        auto& [key, port, host, joiner, relay] = *made;
        const QList<Candidate> hostCandidates = host.gatherer.candidates() + QList{relay.candidate()};
        meet(host, joiner, hostCandidates, hostCandidates);
        QTRY_VERIFY_WITH_TIMEOUT(host.checker.selectedPair() && joiner.checker.selectedPair(), 8000);
        qInfo("joiner's path: %s; host's: %s", qPrintable(joiner.checker.selectedPair()->toString()),
              qPrintable(host.checker.selectedPair()->toString()));
        QVERIFY(joiner.checker.selectedPair()->relayed());
        QCOMPARE(joiner.checker.selectedPair()->remote, relay.candidate());
        QCOMPARE(host.checker.selectedPair()->local, relay.candidate());
        verifyCarries(host, joiner);
    }

    // A link that started on the relay moves to a direct pair found later (here the host's own
    // candidates reach the joiner after its relayed one), on both sides.
    void relayedThenDirect()
    {
        std::unique_ptr<RelayedCase> made;
        RelayedCase::make("full-cone", "symmetric", made);
        QVERIFY(made);
        auto& [key, port, host, joiner, relay] = *made;
        meet(host, joiner, host.gatherer.candidates() + QList{relay.candidate()}, QList{relay.candidate()});
        QTRY_VERIFY_WITH_TIMEOUT(host.checker.selectedPair() && joiner.checker.selectedPair(), 8000);
        QVERIFY(joiner.checker.selectedPair()->relayed());
        QVERIFY(host.checker.selectedPair()->relayed());
        verifyCarries(host, joiner);

        joiner.checker.addRemoteCandidates(host.gatherer.candidates());
        QTRY_VERIFY_WITH_TIMEOUT(joiner.chosen.size() == 2 && host.chosen.size() == 2, 8000);
        qInfo("joiner's path: %s; host's: %s", qPrintable(joiner.checker.selectedPair()->toString()),
              qPrintable(host.checker.selectedPair()->toString()));
        QVERIFY(!joiner.checker.selectedPair()->relayed());
        QVERIFY(!host.checker.selectedPair()->relayed());
        QCOMPARE(joiner.lost.size() + host.lost.size(), 0);
        verifyCarries(host, joiner);
    }
};

QTEST_GUILESS_MAIN(TestNatLab)
#include "test_nat_lab.moc"
