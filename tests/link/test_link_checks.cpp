// The connectivity checks' parts: the check messages, the packet kinds on the link's socket, the host
// candidates and the pairs, as tables; and two checkers on real sockets on the loopback of the test's
// own network namespace: a path chosen and carrying, a wrong key, the keep-alives and a lost path
// (found again by both sides, also where only one side saw the gap), the bound on what a flood of
// checks costs, and the socket's handlers going with their checkers.

#include "link/candidate_gathering.h"
#include "link/candidate_pair.h"
#include "link/check_message.h"
#include "link/connectivity_checker.h"
#include "link/link_port_mapping.h"
#include "link/link_socket.h"
#include "link/packet_kind.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <memory>

using namespace brindock::link;
using namespace std::chrono_literals;
namespace stun = brindock::host::stun;
using stun::Endpoint;

namespace
{

const QByteArray kKey(32, 'k');
const check::Credentials kHostCredentials = check::Credentials::shared("host-frag", "joiner-frag", kKey);
const check::Credentials kJoinerCredentials = check::Credentials::shared("joiner-frag", "host-frag", kKey);

check::Request sampleRequest()
{
    check::Request request;
    request.id = stun::randomTransactionId();
    request.priority = 0x6e7fff00;
    request.controlling = true;
    request.tieBreaker = 0x0123456789abcdefULL;
    return request;
}

Candidate hostCandidate(const char* address, quint16 port, quint16 preference = 65535)
{
    return {QHostAddress(QString::fromLatin1(address)), port, Candidate::Kind::Host,
            candidatePriority(Candidate::Kind::Host, preference)};
}

ConnectivityChecker::Timing quickTiming()
{
    ConnectivityChecker::Timing timing;
    timing.pairGiveUp = 1500ms;
    timing.nominationWait = 100ms;
    timing.keepAlive = 100ms;
    timing.keepAliveResend = 50ms;
    timing.keepAliveGiveUp = 600ms;
    return timing;
}

// One side on the loopback: its socket, its checker, the packets it receives.
struct Side {
    Side(ConnectivityChecker::Role role, const check::Credentials& credentials)
    {
        bound = socket.bind(0);
        checker = std::make_unique<ConnectivityChecker>(&socket, role, credentials, nullptr);
        checker->setTiming(quickTiming());
        socket.setPacketHandler([this](const QByteArray& datagram, const Endpoint& from) {
            received.append(datagram);
            receivedFrom = from;
        });
        chosen = std::make_unique<QSignalSpy>(checker.get(), &ConnectivityChecker::pathChosen);
        lost = std::make_unique<QSignalSpy>(checker.get(), &ConnectivityChecker::pathLost);
        noPath = std::make_unique<QSignalSpy>(checker.get(), &ConnectivityChecker::noPath);
    }
    Candidate candidate() const { return hostCandidate("127.0.0.1", socket.port()); }

    LinkSocket socket{nullptr};
    std::unique_ptr<ConnectivityChecker> checker;
    bool bound = false;
    std::unique_ptr<QSignalSpy> chosen, lost, noPath;
    QList<QByteArray> received;
    Endpoint receivedFrom;
};

// A slow stretch of path: what reaches `front` goes on from `back` to the host's port after the delay,
// and what the host sends to `back` goes back from `front` to whoever last sent to it.
struct SlowPath {
    SlowPath(quint16 hostPort, std::chrono::milliseconds delay)
    {
        front.bind(QHostAddress::LocalHost, 0);
        back.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&front, &QUdpSocket::readyRead, &front, [this, hostPort, delay] {
            while (front.hasPendingDatagrams()) {
                const QNetworkDatagram d = front.receiveDatagram();
                client = {d.senderAddress(), quint16(d.senderPort())};
                if (cut)
                    continue;
                QTimer::singleShot(delay, &back, [this, hostPort, bytes = d.data()] {
                    back.writeDatagram(bytes, QHostAddress::LocalHost, hostPort);
                });
            }
        });
        QObject::connect(&back, &QUdpSocket::readyRead, &back, [this, delay] {
            while (back.hasPendingDatagrams()) {
                const QByteArray bytes = back.receiveDatagram().data();
                if (cut)
                    continue;
                QTimer::singleShot(delay, &front, [this, bytes] {
                    front.writeDatagram(bytes, client.address, client.port);
                });
            }
        });
    }
    QUdpSocket front;
    QUdpSocket back;
    Endpoint client;
    bool cut = false; // drops everything, both ways
};

void meet(Side& host, Side& joiner)
{
    host.checker->addLocalCandidates({host.candidate()});
    joiner.checker->addLocalCandidates({joiner.candidate()});
    host.checker->addRemoteCandidates({joiner.candidate()});
    joiner.checker->addRemoteCandidates({host.candidate()});
    host.checker->start();
    joiner.checker->start();
}

// The joiner knows the host only behind the path; the host learns the joiner from its checks.
void meetBehind(Side& host, Side& joiner, const SlowPath& path)
{
    host.checker->addLocalCandidates({host.candidate()});
    joiner.checker->addLocalCandidates({joiner.candidate()});
    joiner.checker->addRemoteCandidates({hostCandidate("127.0.0.1", path.front.localPort())});
    host.checker->start();
    joiner.checker->start();
}

} // namespace

class TestLinkChecks : public QObject
{
    Q_OBJECT

private slots:
    void checkRequestRoundTrip()
    {
        const check::Request request = sampleRequest();
        const QByteArray bytes = check::encodeRequest(request, kJoinerCredentials);
        const auto message = stun::parseMessage(bytes);
        QVERIFY(message);
        QCOMPARE(stun::textValue(*message, stun::attribute::kUsername).value_or(QByteArray()),
                 QByteArray("host-frag:joiner-frag"));
        const auto read = check::readRequest(*message, kHostCredentials);
        QVERIFY(read);
        QCOMPARE(read->id, request.id);
        QCOMPARE(read->priority, request.priority);
        QCOMPARE(read->controlling, true);
        QCOMPARE(read->tieBreaker, request.tieBreaker);
        QCOMPARE(read->useCandidate, false);

        check::Request nominating = request;
        nominating.useCandidate = true;
        nominating.controlling = false;
        const auto readNominating = check::readRequest(
            *stun::parseMessage(check::encodeRequest(nominating, kJoinerCredentials)), kHostCredentials);
        QVERIFY(readNominating);
        QVERIFY(readNominating->useCandidate);
        QVERIFY(!readNominating->controlling);
    }

    void checkRequestRejected_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const check::Request request = sampleRequest();
        const QByteArray good = check::encodeRequest(request, kJoinerCredentials);
        QTest::addRow("our own fragments' order") << check::encodeRequest(request, kHostCredentials);
        QTest::addRow("another key") << check::encodeRequest(
            request, check::Credentials::shared("joiner-frag", "host-frag", QByteArray(32, 'x')));
        QTest::addRow("another peer's fragment")
            << check::encodeRequest(request, check::Credentials::shared("stranger", "host-frag", kKey));
        QByteArray flipped = good;
        flipped[30] = char(flipped[30] ^ 0x01); // inside PRIORITY or USERNAME: integrity and fingerprint fail
        QTest::addRow("a bit changed") << flipped;
        // Built by hand: the attributes right, the checks wrong or missing.
        const auto build = [&](bool integrity, bool fingerprint, bool bothRoles, bool priority) {
            stun::MessageBuilder b(stun::messageType(stun::kMethodBinding, stun::MessageClass::Request),
                                   request.id);
            b.add(stun::attribute::kUsername, "host-frag:joiner-frag");
            if (priority)
                b.add(check::attribute::kPriority, QByteArray(4, '\1'));
            b.add(check::attribute::kIceControlling, QByteArray(8, '\2'));
            if (bothRoles)
                b.add(check::attribute::kIceControlled, QByteArray(8, '\3'));
            if (integrity)
                b.addIntegrity(kKey);
            if (fingerprint)
                b.addFingerprint();
            return b.bytes();
        };
        QTest::addRow("no integrity") << build(false, true, false, true);
        QTest::addRow("no fingerprint") << build(true, false, false, true);
        QTest::addRow("both roles") << build(true, true, true, true);
        QTest::addRow("no priority") << build(true, true, false, false);
        QByteArray answer = check::encodeSuccess(request.id, {QHostAddress("192.0.2.1"), 1}, kKey);
        QTest::addRow("an answer, not a request") << answer;
    }

    void checkRequestRejected()
    {
        QFETCH(QByteArray, bytes);
        const auto message = stun::parseMessage(bytes);
        QVERIFY(message); // well formed: only the check refuses it
        QVERIFY(!check::readRequest(*message, kHostCredentials));
    }

    void checkSuccess()
    {
        const auto id = stun::randomTransactionId();
        const Endpoint seen{QHostAddress("2001:db8::7"), 40000};
        const auto read = check::readSuccess(*stun::parseMessage(check::encodeSuccess(id, seen, kKey)), kKey);
        QVERIFY(read);
        QCOMPARE(*read, seen);
        QVERIFY(!check::readSuccess(*stun::parseMessage(check::encodeSuccess(id, seen, QByteArray(32, 'x'))),
                                    kKey));
        QVERIFY(!check::readSuccess(
            *stun::parseMessage(check::encodeRequest(sampleRequest(), kJoinerCredentials)), kKey));
    }

    void packetKinds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        const QByteArray stunHeader = stun::encodeBindingRequest(stun::randomTransactionId());
        QTest::addRow("STUN") << stunHeader << int(PacketKind::Stun);
        QByteArray noCookie = stunHeader;
        noCookie[4] = 0;
        // Not STUN, so QUIC's: ngtcp2 greases the fixed bit (RFC 9287), in long headers too, and a
        // QUIC packet may begin with any byte.
        QTest::addRow("STUN's first bits, no cookie") << noCookie << int(PacketKind::Quic);
        QTest::addRow("STUN cut short") << stunHeader.left(12) << int(PacketKind::Quic);
        QTest::addRow("QUIC short header") << QByteArray("\x41\x00\x01", 3) << int(PacketKind::Quic);
        QTest::addRow("QUIC long header") << QByteArray("\xc3\x00\x00\x00\x01", 5) << int(PacketKind::Quic);
        QTest::addRow("QUIC short header, fixed bit greased")
            << QByteArray("\x20\x00\x00\x00", 4) << int(PacketKind::Quic);
        QTest::addRow("QUIC Handshake, fixed bit greased")
            << QByteArray("\xa6\x00\x00\x00\x01", 5) << int(PacketKind::Quic);
        QTest::addRow("empty") << QByteArray() << int(PacketKind::Unknown);
    }

    void packetKinds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QCOMPARE(int(packetKind(bytes)), kind);
    }

    void hostCandidatesFiltered()
    {
        const QList<QHostAddress> addresses{
            QHostAddress("127.0.0.1"),       QHostAddress("::1"),          QHostAddress("169.254.3.4"),
            QHostAddress("fe80::1"),         QHostAddress("192.168.1.10"), QHostAddress("2001:db8:1:2::10"),
            QHostAddress("::ffff:10.0.0.1"), QHostAddress("224.0.0.251"),  QHostAddress("192.168.1.10"),
            QHostAddress("10.0.0.7"),        QHostAddress("2a01:4f8::5"),  QHostAddress("0.0.0.0"),
        };
        const QList<Candidate> candidates = hostCandidates(addresses, 5000);
        QStringList texts;
        for (const Candidate& c : candidates)
            texts.append(c.toString());
        QCOMPARE(texts, (QStringList{"host [2001:db8:1:2::10]:5000", "host [2a01:4f8::5]:5000",
                                     "host 192.168.1.10:5000", "host 10.0.0.7:5000"}));
        for (int i = 1; i < candidates.size(); ++i)
            QVERIFY(candidates[i - 1].priority > candidates[i].priority);
    }

    // The router's mapping among the gathered candidates: after the host ones, in place of a reflexive
    // one at the same endpoint, kept when the list is full.
    void mappedCandidateAdded_data()
    {
        QTest::addColumn<QStringList>("gathered");
        QTest::addColumn<QString>("mapped"); // "address:port", or empty for none
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("offered");
        const QStringList hostAndReflexive{"host 192.168.1.10:5000", "reflexive 198.51.100.7:6000"};
        QTest::newRow("none") << hostAndReflexive << QString() << 16 << hostAndReflexive;
        QTest::newRow("between host and reflexive")
            << hostAndReflexive << "198.51.100.7:5000" << 16
            << QStringList{"host 192.168.1.10:5000", "mapped 198.51.100.7:5000",
                           "reflexive 198.51.100.7:6000"};
        QTest::newRow("in place of the same reflexive")
            << hostAndReflexive << "198.51.100.7:6000" << 16
            << QStringList{"host 192.168.1.10:5000", "mapped 198.51.100.7:6000"};
        QTest::newRow("no reflexive") << QStringList{"host 192.168.1.10:5000"} << "198.51.100.7:5000" << 16
                                      << QStringList{"host 192.168.1.10:5000", "mapped 198.51.100.7:5000"};
        QTest::newRow("a public host address is no other candidate")
            << QStringList{"host 198.51.100.7:5000"} << "198.51.100.7:5000" << 16
            << QStringList{"host 198.51.100.7:5000"};
        QTest::newRow("full: a host candidate makes way")
            << QStringList{"host 10.0.0.1:5000", "host 10.0.0.2:5000", "reflexive 198.51.100.7:6000"}
            << "198.51.100.7:5000" << 3
            << QStringList{"host 10.0.0.1:5000", "mapped 198.51.100.7:5000", "reflexive 198.51.100.7:6000"};
    }
    void mappedCandidateAdded()
    {
        QFETCH(QStringList, gathered);
        QFETCH(QString, mapped);
        QFETCH(int, limit);
        QFETCH(QStringList, offered);
        const auto parse = [](const QString& text) {
            const QString kind = text.section(QLatin1Char(' '), 0, 0);
            const QString endpoint = text.section(QLatin1Char(' '), 1);
            const Candidate::Kind k = kind == QLatin1String("host")     ? Candidate::Kind::Host
                                      : kind == QLatin1String("mapped") ? Candidate::Kind::Mapped
                                                                        : Candidate::Kind::ServerReflexive;
            return Candidate{QHostAddress(endpoint.section(QLatin1Char(':'), 0, 0)),
                             quint16(endpoint.section(QLatin1Char(':'), 1).toUInt()), k,
                             candidatePriority(k, 65535)};
        };
        QList<Candidate> list;
        for (const QString& text : gathered)
            list.append(parse(text));
        std::optional<Candidate> mappedCandidate;
        if (!mapped.isEmpty())
            mappedCandidate = parse(QStringLiteral("mapped ") + mapped);
        QStringList texts;
        for (const Candidate& c : withMappedCandidate(list, mappedCandidate, limit))
            texts.append(c.toString());
        QCOMPARE(texts, offered);
    }

    // The reflexive candidate is asked from the link's own socket; a server that answers gives it, one
    // that does not or a name not found leave it out and say why, once.
    void reflexiveCandidate()
    {
        QUdpSocket server;
        QVERIFY(server.bind(QHostAddress::LocalHost, 0));
        quint16 askedFrom = 0;
        QObject::connect(&server, &QUdpSocket::readyRead, &server, [&] {
            while (server.hasPendingDatagrams()) {
                const QNetworkDatagram d = server.receiveDatagram();
                const auto request = stun::parseMessage(d.data());
                if (!request)
                    continue;
                askedFrom = quint16(d.senderPort());
                server.writeDatagram(
                    check::encodeSuccess(request->id, {QHostAddress("198.51.100.9"), 4444}, kKey),
                    d.senderAddress(), quint16(d.senderPort()));
            }
        });
        LinkSocket socket(nullptr);
        QVERIFY(socket.bind(0));
        CandidateGatherer gatherer(&socket, nullptr);
        QSignalSpy gathered(&gatherer, &CandidateGatherer::gathered);
        gatherer.gather(QStringLiteral("127.0.0.1"), server.localPort());
        QTRY_COMPARE(gathered.size(), 1);
        QVERIFY2(gatherer.stunError().isEmpty(), qPrintable(gatherer.stunError()));
        QCOMPARE(askedFrom, socket.port());
        QCOMPARE(gatherer.candidates().last().toString(), QStringLiteral("reflexive 198.51.100.9:4444"));
        QCOMPARE(gatherer.candidates().last().kind, Candidate::Kind::ServerReflexive);
    }

    void reflexiveCandidateMissing_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("error");
        QTest::addRow("no answer") << "127.0.0.1"
                                   << "does not answer";
        QTest::addRow("name not found") << "no-such-server.invalid"
                                        << "not found";
        QTest::addRow("no server set") << ""
                                       << "no STUN server";
    }

    void reflexiveCandidateMissing()
    {
        QFETCH(QString, server);
        QFETCH(QString, error);
        QUdpSocket silent; // takes the datagrams and never answers
        QVERIFY(silent.bind(QHostAddress::LocalHost, 0));
        LinkSocket socket(nullptr);
        QVERIFY(socket.bind(0));
        CandidateGatherer gatherer(&socket, nullptr);
        CandidateGatherer::Timing timing;
        timing.resends = {100ms};
        timing.giveUp = 400ms;
        timing.nameLookupLimit = 400ms;
        gatherer.setTiming(timing);
        QSignalSpy gathered(&gatherer, &CandidateGatherer::gathered);
        gatherer.gather(server, silent.localPort());
        QTRY_COMPARE_WITH_TIMEOUT(gathered.size(), 1, 3000);
        QVERIFY2(gatherer.stunError().contains(error), qPrintable(gatherer.stunError()));
        for (const Candidate& c : gatherer.candidates())
            QCOMPARE(c.kind, Candidate::Kind::Host);
        QTest::qWait(600);
        QCOMPARE(gathered.size(), 1);
    }

    void pairsFormed()
    {
        const Candidate relayed{QHostAddress("44.100.0.1"), 49152, Candidate::Kind::Relayed,
                                candidatePriority(Candidate::Kind::Relayed, 65535)};
        const Candidate reflexive{QHostAddress("45.100.1.2"), 5000, Candidate::Kind::ServerReflexive,
                                  candidatePriority(Candidate::Kind::ServerReflexive, 65535)};
        const QList<Candidate> local{hostCandidate("192.168.1.10", 5000, 32767), reflexive,
                                     hostCandidate("2001:db8:1:2::10", 5000), relayed};
        const Candidate remoteReflexive{QHostAddress("45.100.2.2"), 6000, Candidate::Kind::ServerReflexive,
                                        candidatePriority(Candidate::Kind::ServerReflexive, 65535)};
        const QList<Candidate> remote{hostCandidate("192.168.2.10", 6000, 32767), remoteReflexive,
                                      hostCandidate("2001:db8:2:2::10", 6000)};
        const QList<CandidatePair> pairs = formPairs(local, remote, true);
        QStringList texts;
        for (const CandidatePair& p : pairs)
            texts.append(p.toString());
        // The reflexive local candidate pairs as its socket; the relay only with the public address.
        QCOMPARE(texts, (QStringList{
                            "host [2001:db8:1:2::10]:5000 -> host [2001:db8:2:2::10]:6000",
                            "host 192.168.1.10:5000 -> host 192.168.2.10:6000",
                            "host 192.168.1.10:5000 -> reflexive 45.100.2.2:6000",
                            "relayed 44.100.0.1:49152 -> reflexive 45.100.2.2:6000",
                        }));
        QVERIFY(pairs.last().relayed());
        QVERIFY(pairs.first().ipv6());
        // Both sides rank a pair alike.
        QCOMPARE(pairPriority(10, 20), pairPriority(10, 20));
        QVERIFY(pairPriority(20, 10) != pairPriority(10, 20));
        QCOMPARE(pairPriority(20, 10), (quint64(10) << 32) + 40 + 1);
    }

    void pathChosenAndCarried()
    {
        Side host(ConnectivityChecker::Role::Controlled, kHostCredentials);
        Side joiner(ConnectivityChecker::Role::Controlling, kJoinerCredentials);
        QVERIFY(host.bound && joiner.bound);
        meet(host, joiner);
        QTRY_COMPARE_WITH_TIMEOUT(host.chosen->size(), 1, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(joiner.chosen->size(), 1, 3000);
        QCOMPARE(joiner.checker->selectedPair()->remote, host.candidate());
        QCOMPARE(host.checker->selectedPair()->remote.port, joiner.socket.port());
        // QUIC's packets go to the packet handler, not to the checks.
        QVERIFY(joiner.socket.send(QByteArray("\x40quic", 5), {QHostAddress::LocalHost, host.socket.port()}));
        QTRY_COMPARE(host.received.size(), 1);
        QCOMPARE(host.received.first(), QByteArray("\x40quic", 5));
        QCOMPARE(host.receivedFrom.port, joiner.socket.port());
    }

    void wrongKeyFindsNothing()
    {
        Side host(ConnectivityChecker::Role::Controlled, kHostCredentials);
        Side joiner(ConnectivityChecker::Role::Controlling,
                    check::Credentials::shared("joiner-frag", "host-frag", QByteArray(32, 'w')));
        meet(host, joiner);
        QTRY_COMPARE_WITH_TIMEOUT(joiner.noPath->size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(host.noPath->size(), 1, 5000);
        QCOMPARE(host.chosen->size() + joiner.chosen->size(), 0);
        QVERIFY(host.checker->counters().dropped > 0);
        QCOMPARE(host.checker->counters().requestsAnswered, quint64(0));
        QCOMPARE(joiner.checker->counters().requestsAnswered, quint64(0));
    }

    // Each side's own password, as the meeting messages carry them: a check and its answer go under
    // the checked side's; keys taken the wrong way round find nothing.
    void perSideKeys_data()
    {
        QTest::addColumn<bool>("swapped");
        QTest::addRow("each side's own") << false;
        QTest::addRow("the wrong way round") << true;
    }

    void perSideKeys()
    {
        QFETCH(bool, swapped);
        const QByteArray hostKey(32, 'h');
        const QByteArray joinerKey(32, 'j');
        Side host(ConnectivityChecker::Role::Controlled, {"host-frag", "joiner-frag", hostKey, joinerKey});
        Side joiner(ConnectivityChecker::Role::Controlling,
                    swapped ? check::Credentials{"joiner-frag", "host-frag", hostKey, joinerKey}
                            : check::Credentials{"joiner-frag", "host-frag", joinerKey, hostKey});
        meet(host, joiner);
        if (swapped) {
            QTRY_COMPARE_WITH_TIMEOUT(joiner.noPath->size(), 1, 5000);
            QCOMPARE(host.chosen->size() + joiner.chosen->size(), 0);
            QCOMPARE(host.checker->counters().requestsAnswered, quint64(0));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(host.chosen->size() == 1 && joiner.chosen->size() == 1, 3000);
    }

    void keepAlivesThenPathLost()
    {
        Side host(ConnectivityChecker::Role::Controlled, kHostCredentials);
        Side joiner(ConnectivityChecker::Role::Controlling, kJoinerCredentials);
        meet(host, joiner);
        QTRY_VERIFY_WITH_TIMEOUT(host.chosen->size() == 1 && joiner.chosen->size() == 1, 3000);
        // Answered keep-alives, several rounds, and nothing lost.
        const quint64 answeredBefore = host.checker->counters().requestsAnswered;
        QTest::qWait(1000);
        QVERIFY(host.checker->counters().requestsAnswered >= answeredBefore + 4);
        QCOMPARE(joiner.lost->size() + host.lost->size(), 0);
        // The host goes away: the joiner's keep-alive stays unanswered, the path is lost, every pair
        // is tried again, and with nobody there, none is found.
        const CandidatePair chosen = *joiner.checker->selectedPair();
        host.checker.reset();
        QTRY_COMPARE_WITH_TIMEOUT(joiner.lost->size(), 1, 3000);
        QCOMPARE(joiner.lost->first().first().value<CandidatePair>(), chosen);
        QVERIFY(!joiner.checker->selectedPair());
        QTRY_COMPARE_WITH_TIMEOUT(joiner.noPath->size(), 1, 4000);
    }

    void lostPathFoundAgain()
    {
        Side host(ConnectivityChecker::Role::Controlled, kHostCredentials);
        Side joiner(ConnectivityChecker::Role::Controlling, kJoinerCredentials);
        meet(host, joiner);
        QTRY_VERIFY_WITH_TIMEOUT(joiner.chosen->size() == 1, 3000);
        // The host's side goes away for longer than the keep-alive's give-up, then is back on the same
        // port, knowing nothing of the joiner: the joiner's checks after the loss find it again.
        host.checker.reset();
        QTRY_COMPARE_WITH_TIMEOUT(joiner.lost->size(), 1, 3000);
        host.checker = std::make_unique<ConnectivityChecker>(
            &host.socket, ConnectivityChecker::Role::Controlled, kHostCredentials, nullptr);
        host.checker->setTiming(quickTiming());
        QSignalSpy hostChosen(host.checker.get(), &ConnectivityChecker::pathChosen);
        host.checker->addLocalCandidates({host.candidate()});
        host.checker->start();
        QTRY_COMPARE_WITH_TIMEOUT(joiner.chosen->size(), 2, 4000);
        QTRY_COMPARE_WITH_TIMEOUT(hostChosen.size(), 1, 2000);
        QCOMPARE(host.checker->selectedPair()->remote.port, joiner.socket.port());
        QCOMPARE(host.checker->counters().learntRemote, quint64(1));
    }

    // The path comes back only after every pair has given up: checked again, it is found again.
    void lostPathFoundAfterNoPath()
    {
        Side host(ConnectivityChecker::Role::Controlled, kHostCredentials);
        Side joiner(ConnectivityChecker::Role::Controlling, kJoinerCredentials);
        SlowPath path(host.socket.port(), 0ms);
        meetBehind(host, joiner, path);
        QTRY_VERIFY_WITH_TIMEOUT(host.chosen->size() == 1 && joiner.chosen->size() == 1, 3000);
        path.cut = true;
        QTRY_VERIFY_WITH_TIMEOUT(joiner.lost->size() == 1 && host.lost->size() == 1, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(joiner.noPath->size() == 1 && host.noPath->size() == 1, 4000);
        path.cut = false;
        QTest::qWait(500);
        QCOMPARE(joiner.chosen->size(), 1); // nothing checks any more
        joiner.checker->checkAgain();
        host.checker->checkAgain();
        QTRY_VERIFY_WITH_TIMEOUT(host.chosen->size() == 2 && joiner.chosen->size() == 2, 3000);
        QCOMPARE(host.checker->selectedPair()->remote.port, path.back.localPort());
    }

    // A gap that only the host's keep-alives fall into (the joiner's come far apart): the joiner
    // nominates nothing again, and the host takes its nominated pair back once it answers.
    void gapSeenByOneSideOnly()
    {
        Side host(ConnectivityChecker::Role::Controlled, kHostCredentials);
        Side joiner(ConnectivityChecker::Role::Controlling, kJoinerCredentials);
        ConnectivityChecker::Timing slow = quickTiming();
        slow.keepAlive = 60s;
        joiner.checker->setTiming(slow);
        SlowPath path(host.socket.port(), 0ms);
        meetBehind(host, joiner, path);
        QTRY_VERIFY_WITH_TIMEOUT(host.chosen->size() == 1 && joiner.chosen->size() == 1, 3000);
        const CandidatePair chosen = *host.checker->selectedPair();
        path.cut = true;
        QTRY_COMPARE_WITH_TIMEOUT(host.lost->size(), 1, 3000);
        path.cut = false;
        QTRY_COMPARE_WITH_TIMEOUT(host.chosen->size(), 2, 3000);
        QCOMPARE(*host.checker->selectedPair(), chosen);
        QCOMPARE(joiner.lost->size(), 0);
        QCOMPARE(joiner.chosen->size(), 1);
    }

    // Each checker's handler goes with it: a host that sees many joiners come and go keeps none of
    // theirs, and what comes for a joiner gone is taken by no one.
    void handlersGoWithTheirCheckers()
    {
        Side host(ConnectivityChecker::Role::Controlled, kHostCredentials);
        const int before = host.socket.stunHandlerCount();
        for (int i = 0; i < 50; ++i) {
            ConnectivityChecker gone(&host.socket, ConnectivityChecker::Role::Controlled, kHostCredentials,
                                     nullptr);
            QCOMPARE(host.socket.stunHandlerCount(), before + 1);
        }
        QCOMPARE(host.socket.stunHandlerCount(), before);
        host.checker.reset();
        QCOMPARE(host.socket.stunHandlerCount(), before - 1);
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        peer.writeDatagram(check::encodeRequest(sampleRequest(), kJoinerCredentials), QHostAddress::LocalHost,
                           host.socket.port());
        QTRY_COMPARE(host.socket.counters().stun, quint64(1));
        QCOMPARE(host.socket.counters().dropped, quint64(1));
    }

    // A handler may remove another, itself included, or add one while the handlers are asked: the
    // one removed is not asked, the one added is asked too.
    void handlersChangedWhileAsked()
    {
        LinkSocket socket(nullptr);
        QVERIFY(socket.bind(0));
        QStringList asked;
        LinkSocket::HandlerId second = 0;
        LinkSocket::HandlerId first = 0;
        first = socket.addStunHandler([&](const stun::Message&, const Endpoint&) {
            asked << QStringLiteral("first");
            socket.removeStunHandler(second);
            socket.removeStunHandler(first);
            socket.addStunHandler([&](const stun::Message&, const Endpoint&) {
                asked << QStringLiteral("added");
                return true;
            });
            return false;
        });
        second = socket.addStunHandler([&](const stun::Message&, const Endpoint&) {
            asked << QStringLiteral("second");
            return true;
        });
        QUdpSocket peer;
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        const QByteArray request = stun::encodeBindingRequest(stun::randomTransactionId());
        peer.writeDatagram(request, QHostAddress::LocalHost, socket.port());
        QTRY_COMPARE(socket.counters().stun, quint64(1));
        QCOMPARE(asked, QStringList({"first", "added"}));
        QCOMPARE(socket.stunHandlerCount(), 1);
        peer.writeDatagram(request, QHostAddress::LocalHost, socket.port());
        QTRY_COMPARE(socket.counters().stun, quint64(2));
        QCOMPARE(asked, QStringList({"first", "added", "added"}));
        QCOMPARE(socket.counters().dropped, quint64(0));
    }

    // Over a path slower than the checks' resend (240 ms round trip, resent every 100 ms), where the
    // peer's every check triggers one of ours: the answers still count, and a path is found.
    void slowPathFound()
    {
        Side host(ConnectivityChecker::Role::Controlled, kHostCredentials);
        Side joiner(ConnectivityChecker::Role::Controlling, kJoinerCredentials);
        SlowPath path(host.socket.port(), 120ms);
        meetBehind(host, joiner, path);
        QTRY_VERIFY_WITH_TIMEOUT(host.chosen->size() == 1 && joiner.chosen->size() == 1, 5000);
        QCOMPARE(joiner.noPath->size() + host.noPath->size(), 0);
        QCOMPARE(host.checker->selectedPair()->remote.port, path.back.localPort());
    }

    void floodIsBounded()
    {
        Side host(ConnectivityChecker::Role::Controlled, kHostCredentials);
        host.checker->addLocalCandidates({host.candidate()});
        host.checker->start();
        QUdpSocket flood;
        QVERIFY(flood.bind(QHostAddress::LocalHost, 0));
        // Checks that name the host but carry a wrong key: each costs an HMAC, so only so many a
        // second are looked at.
        // In bursts the socket's buffer holds, read between them.
        quint64 sent = 0;
        for (int burst = 0; burst < 6; ++burst) {
            for (int i = 0; i < 50; ++i, ++sent) {
                const check::Request request = sampleRequest();
                flood.writeDatagram(
                    check::encodeRequest(
                        request, check::Credentials::shared("joiner-frag", "host-frag", QByteArray(32, 'f'))),
                    QHostAddress::LocalHost, host.socket.port());
            }
            QTRY_COMPARE(host.checker->counters().dropped + host.checker->counters().rateLimited, sent);
        }
        // 100 a second, and a second's worth at once: of 300 within far less than a second, about 100.
        QVERIFY2(host.checker->counters().dropped <= 130,
                 qPrintable(QString::number(host.checker->counters().dropped)));
        QVERIFY(host.checker->counters().rateLimited >= 170);
        QCOMPARE(host.checker->counters().requestsAnswered, quint64(0));
    }
};

QTEST_GUILESS_MAIN(TestLinkChecks)
#include "test_link_checks.moc"
