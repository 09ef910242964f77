// The TURN client against a relay of the test's own on the loopback, which answers as each case
// needs: what the client's requests carry (credentials, MESSAGE-INTEGRITY, FINGERPRINT), and what it
// does with answers a real relay never sends: forged ones, a 401 to credentials, none at all.

#include "host/stun_message.h"
#include "link/turn_client.h"
#include "link/turn_codec.h"
#include "turn_test_client.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <functional>

using namespace brindock::host;
using namespace brindock::link;
using namespace std::chrono_literals;

namespace
{

const QString kUser = QStringLiteral("host-user");
const QString kPassword = QStringLiteral("relay-secret");
const QByteArray kRealm = "fake.test";

QByteArray relayKey()
{
    return stun::longTermKey(kUser, kRealm, kPassword);
}

const stun::Endpoint kRelayed{QHostAddress(QStringLiteral("203.0.113.5")), 50000};
const stun::Endpoint kPeer{QHostAddress(QStringLiteral("198.51.100.7")), 40000};

// A relay on 127.0.0.1 that hands each request to the case's script; it keeps what it got.
class FakeRelay
{
public:
    using Script = std::function<void(FakeRelay& relay, const stun::Message& request)>;

    explicit FakeRelay(Script script) : m_script(std::move(script))
    {
        QVERIFY(m_socket.bind(QHostAddress::LocalHost, 0));
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = m_socket.receiveDatagram();
                m_client = {datagram.senderAddress(), quint16(datagram.senderPort())};
                clientPorts.insert(m_client.port);
                if (const auto message = stun::parseMessage(datagram.data())) {
                    requests.push_back(*message);
                    m_script(*this, *message);
                }
            }
        });
    }

    quint16 port() const { return m_socket.localPort(); }
    void send(const QByteArray& bytes) { m_socket.writeDatagram(bytes, m_client.address, m_client.port); }

    // Answers of each kind, to the request given.
    static QByteArray unauthorized(const stun::Message& request, const QByteArray& nonce = "nonce-1")
    {
        stun::MessageBuilder answer(stun::messageType(request.method(), stun::MessageClass::Error),
                                    request.id);
        answer.addErrorCode(401, "Unauthorized").add(stun::attribute::kRealm, kRealm);
        return answer.add(stun::attribute::kNonce, nonce).addFingerprint().bytes();
    }
    static QByteArray staleNonce(const stun::Message& request, const QByteArray& nonce)
    {
        stun::MessageBuilder answer(stun::messageType(request.method(), stun::MessageClass::Error),
                                    request.id);
        answer.addErrorCode(438, "Stale Nonce").add(stun::attribute::kRealm, kRealm);
        return answer.add(stun::attribute::kNonce, nonce).addFingerprint().bytes();
    }
    static stun::MessageBuilder success(const stun::Message& request, const stun::TransactionId& id)
    {
        return stun::MessageBuilder(stun::messageType(request.method(), stun::MessageClass::Success), id);
    }
    QByteArray allocated(const stun::Message& request, const stun::Endpoint& relayed = kRelayed,
                         const QByteArray& key = relayKey()) const
    {
        stun::MessageBuilder answer = success(request, request.id);
        answer.addXorAddress(turn::attribute::kXorRelayedAddress, relayed);
        answer.addXorAddress(stun::attribute::kXorMappedAddress, m_client);
        answer.add(turn::attribute::kLifetime, turn::lifetimeValue(600));
        return answer.addIntegrity(key).addFingerprint().bytes();
    }
    static QByteArray done(const stun::Message& request)
    {
        return success(request, request.id).addIntegrity(relayKey()).addFingerprint().bytes();
    }

    std::vector<stun::Message> requests;
    QSet<quint16> clientPorts;

private:
    Script m_script;
    QUdpSocket m_socket;
    stun::Endpoint m_client;
};

bool authenticated(const stun::Message& request)
{
    return request.find(stun::attribute::kUsername) != nullptr;
}

// The usual relay: 401 to what has no credentials, the script's answer to the rest.
FakeRelay::Script withCredentials(FakeRelay::Script then)
{
    return [then = std::move(then)](FakeRelay& relay, const stun::Message& request) {
        if (!authenticated(request))
            relay.send(FakeRelay::unauthorized(request));
        else
            then(relay, request);
    };
}

// A client of the relay on the loopback, started.
struct Client : turntest::Client {
    explicit Client(quint16 port) { client.start({QStringLiteral("127.0.0.1"), port, kUser, kPassword}); }
    QSignalSpy receivedSpy{&client, &TurnClient::received};
};

stun::TransactionId otherId(stun::TransactionId id)
{
    id[0] = quint8(id[0] ^ 0xFF);
    return id;
}

} // namespace

class TestTurnClient : public QObject
{
    Q_OBJECT
private slots:
    // The first Allocate has no credentials; after the 401 the next carries USERNAME, REALM, NONCE
    // and MESSAGE-INTEGRITY with MD5(user:realm:password), and FINGERPRINT; both ask for UDP.
    void requestsCarryCredentials()
    {
        FakeRelay relay(withCredentials(
            [](FakeRelay& r, const stun::Message& request) { r.send(r.allocated(request)); }));
        Client run(relay.port());
        QTRY_VERIFY_WITH_TIMEOUT(run.client.isAllocated(), 3000);
        QCOMPARE(run.client.relayedAddress(), kRelayed);
        QCOMPARE(relay.requests.size(), std::size_t(2));
        const stun::Message& first = relay.requests[0];
        const stun::Message& second = relay.requests[1];
        QCOMPARE(first.type, quint16(0x0003));
        QVERIFY(!first.integrity && stun::fingerprintValid(first));
        QCOMPARE(second.type, quint16(0x0003));
        QVERIFY(first.id != second.id);
        QCOMPARE(stun::textValue(second, stun::attribute::kUsername), kUser.toUtf8());
        QCOMPARE(stun::textValue(second, stun::attribute::kRealm), kRealm);
        QCOMPARE(stun::textValue(second, stun::attribute::kNonce), QByteArray("nonce-1"));
        QVERIFY(stun::integrityValid(second, relayKey()));
        QVERIFY(stun::fingerprintValid(second));
        for (const stun::Message& request : relay.requests)
            QCOMPARE(request.value(turn::attribute::kRequestedTransport), turn::udpTransportValue());
        // The password itself travels nowhere.
        QVERIFY(!second.bytes.contains(kPassword.toUtf8()));
    }

    // An answer that is not the relay's is dropped and the request stays open: the right answer to
    // its resend is the one taken.
    void forgedAnswers_data()
    {
        QTest::addColumn<int>("forgery");
        QTest::newRow("MESSAGE-INTEGRITY with another key") << 0;
        QTest::newRow("no MESSAGE-INTEGRITY") << 1;
        QTest::newRow("another transaction") << 2;
        QTest::newRow("a wrong FINGERPRINT") << 3;
    }
    void forgedAnswers()
    {
        QFETCH(int, forgery);
        const stun::Endpoint forgedRelayed{QHostAddress(QStringLiteral("192.0.2.66")), 666};
        int authenticatedAllocates = 0;
        FakeRelay relay(withCredentials([&](FakeRelay& r, const stun::Message& request) {
            if (++authenticatedAllocates > 1) {
                r.send(r.allocated(request));
                return;
            }
            QByteArray forged;
            if (forgery == 0) {
                forged = r.allocated(request, forgedRelayed, stun::longTermKey(kUser, kRealm, "guess"));
            } else if (forgery == 1) {
                stun::MessageBuilder answer = FakeRelay::success(request, request.id);
                forged = answer.addXorAddress(turn::attribute::kXorRelayedAddress, forgedRelayed).bytes();
            } else if (forgery == 2) {
                stun::MessageBuilder answer = FakeRelay::success(request, otherId(request.id));
                answer.addXorAddress(turn::attribute::kXorRelayedAddress, forgedRelayed);
                forged = answer.addIntegrity(relayKey()).bytes();
            } else {
                forged = r.allocated(request, forgedRelayed);
                forged[forged.size() - 1] = char(forged[forged.size() - 1] ^ 0x01);
            }
            r.send(forged);
        }));
        Client run(relay.port());
        QTRY_VERIFY_WITH_TIMEOUT(run.client.counters().dropped == 1, 3000);
        QVERIFY(!run.client.isAllocated());
        QTRY_VERIFY_WITH_TIMEOUT(run.client.isAllocated(), 3000);
        QCOMPARE(run.client.relayedAddress(), kRelayed);
        QVERIFY(run.failures.isEmpty());
    }

    // A 438 brings a new nonce: the request goes again with it, and nothing fails.
    void staleNonce()
    {
        FakeRelay relay(withCredentials([](FakeRelay& r, const stun::Message& request) {
            if (stun::textValue(request, stun::attribute::kNonce) == QByteArray("nonce-2"))
                r.send(r.allocated(request));
            else
                r.send(FakeRelay::staleNonce(request, "nonce-2"));
        }));
        Client run(relay.port());
        QTRY_VERIFY_WITH_TIMEOUT(run.client.isAllocated(), 3000);
        QCOMPARE(run.client.counters().staleNonces, quint64(1));
        QCOMPARE(relay.requests.size(), std::size_t(3));
        QVERIFY(stun::integrityValid(relay.requests[2], relayKey()));
        QVERIFY(run.failures.isEmpty());
    }

    // A relay that answers 401 to the credentials too: refused, said once, and never asked again.
    void credentialsRefused()
    {
        FakeRelay relay(
            [](FakeRelay& r, const stun::Message& request) { r.send(FakeRelay::unauthorized(request)); });
        Client run(relay.port());
        QTRY_COMPARE_WITH_TIMEOUT(run.failures.size(), 1, 3000);
        QCOMPARE(run.failures.first(), TurnClient::Failure::CredentialsRefused);
        QVERIFY(!run.tryingAgain.first());
        QVERIFY(!run.texts.first().contains(kPassword));
        QTest::qWait(1000);
        QCOMPARE(relay.requests.size(), std::size_t(2));
        QCOMPARE(run.failures.size(), 1);
    }

    // A relay that stays silent: the request sent at once and at each step of the back-off, then
    // "no answer", and a new try later from a new local port.
    void silentRelay()
    {
        FakeRelay relay([](FakeRelay&, const stun::Message&) {});
        Client run(relay.port());
        QTest::qWait(1000);
        QCOMPARE(relay.requests.size(), std::size_t(3));
        // One transaction, sent again.
        QVERIFY(relay.requests[0].id == relay.requests[2].id);
        QTRY_COMPARE_WITH_TIMEOUT(run.failures.size(), 1, 1000);
        QCOMPARE(run.failures.first(), TurnClient::Failure::NoAnswer);
        QVERIFY(run.tryingAgain.first());
        QVERIFY2(run.texts.first().contains(
                     QStringLiteral("no answer from the relay 127.0.0.1:%1").arg(relay.port())),
                 qPrintable(run.texts.first()));
        QTRY_VERIFY_WITH_TIMEOUT(relay.requests.size() > 3, 1000);
        QCOMPARE(relay.clientPorts.size(), 2);
    }

    // Data from a peer the client gave no permission is not passed on, nor ChannelData on a channel
    // it did not bind; after the permission, the peer's data is.
    void onlyPermittedPeers()
    {
        FakeRelay relay(withCredentials([](FakeRelay& r, const stun::Message& request) {
            if (request.method() == turn::kMethodAllocate)
                r.send(r.allocated(request));
            else
                r.send(FakeRelay::done(request));
        }));
        Client run(relay.port());
        QTRY_VERIFY_WITH_TIMEOUT(run.client.isAllocated(), 3000);
        stun::MessageBuilder data(stun::messageType(turn::kMethodData, stun::MessageClass::Indication),
                                  stun::randomTransactionId());
        data.addXorAddress(turn::attribute::kXorPeerAddress, kPeer)
            .add(turn::attribute::kData, "from the peer");
        relay.send(data.bytes());
        relay.send(turn::encodeChannelData(0x4000, "on no channel"));
        QTRY_COMPARE_WITH_TIMEOUT(run.client.counters().dropped, quint64(2), 2000);
        QCOMPARE(run.receivedSpy.count(), 0);

        QVERIFY(run.client.permit(kPeer.address));
        QVERIFY(run.permissionSpy.wait(2000));
        const stun::Message permission = relay.requests.back();
        QCOMPARE(permission.method(), turn::kMethodCreatePermission);
        QCOMPARE(stun::xorAddress(permission, turn::attribute::kXorPeerAddress)->address, kPeer.address);
        QVERIFY(stun::integrityValid(permission, relayKey()));
        relay.send(data.bytes());
        QVERIFY(run.receivedSpy.wait(2000));
        QCOMPARE(run.receivedSpy.first().at(0).toByteArray(), QByteArray("from the peer"));
        QCOMPARE(run.receivedSpy.first().at(1).value<QHostAddress>(), kPeer.address);
        QCOMPARE(run.receivedSpy.first().at(2).value<quint16>(), kPeer.port);
    }

    // A release while the Allocate with credentials waits for its answer: the relay may have granted
    // it, so a Refresh with lifetime 0 goes at once, with the credentials.
    void releaseWhileAllocating()
    {
        FakeRelay relay(withCredentials([](FakeRelay&, const stun::Message&) {}));
        Client run(relay.port());
        QTRY_COMPARE_WITH_TIMEOUT(relay.requests.size(), std::size_t(2), 2000);
        run.client.release();
        QVERIFY(run.releasedSpy.wait(1000));
        QTRY_COMPARE_WITH_TIMEOUT(relay.requests.size(), std::size_t(3), 1000);
        const stun::Message& refresh = relay.requests[2];
        QCOMPARE(refresh.method(), turn::kMethodRefresh);
        QCOMPARE(refresh.value(turn::attribute::kLifetime), turn::lifetimeValue(0));
        QVERIFY(stun::integrityValid(refresh, relayKey()));
        QTest::qWait(700);
        QCOMPARE(relay.requests.size(), std::size_t(3)); // the Allocate is not sent again
    }

    // A relay's name that is not found: told, and looked up again later.
    void nameNotFound()
    {
        turntest::Client run;
        run.client.start({QStringLiteral("relay.invalid"), 3478, kUser, kPassword});
        QTRY_VERIFY_WITH_TIMEOUT(!run.failures.isEmpty(), 5000);
        QCOMPARE(run.failures.first(), TurnClient::Failure::NameNotFound);
        QVERIFY(run.tryingAgain.first());
        QVERIFY2(run.texts.first().startsWith(QStringLiteral("the relay relay.invalid not found")),
                 qPrintable(run.texts.first()));
        run.client.release();
        QVERIFY(run.releasedSpy.wait(1000));
    }

    // Permissions and channels are bounded: what comes from the network cannot grow them.
    void bounded()
    {
        TurnClient client(nullptr);
        for (int i = 0; i < TurnClient::kMaxPermissions; ++i)
            QVERIFY(client.permit(QHostAddress(quint32(0xC6336400 + i))));
        QVERIFY(client.permit(QHostAddress(quint32(0xC6336400)))); // one already kept
        QVERIFY(!client.permit(QHostAddress(quint32(0xC6336400 + TurnClient::kMaxPermissions))));
        for (int i = 0; i < TurnClient::kMaxChannels; ++i)
            QVERIFY(client.bindChannel({QHostAddress(quint32(0xC6336400)), quint16(1000 + i)}));
        QVERIFY(!client.bindChannel({QHostAddress(quint32(0xC6336400)), 999}));
        QVERIFY(!client.send("no allocation", kPeer));
    }
};

QTEST_GUILESS_MAIN(TestTurnClient)
#include "test_turn_client.moc"
