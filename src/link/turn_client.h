#pragma once

#include "host/stun_message.h"
#include "link/datagram_socket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

namespace brindock::link
{

// A relayed address on a TURN server (RFC 8656), over UDP, with long-term credentials, on the loop.
//
// start() looks the server's name up (without blocking the loop), allocates (the first Allocate is
// answered 401 with the realm and a nonce, the next carries the credentials; a stale nonce is taken
// and the request sent again) and keeps the allocation: a Refresh before its lifetime ends, the
// permissions asked for (every port of a peer's address) refreshed well within their 300 s, the
// channels bound again within their 10 minutes. Each request is sent again with back-off until it is
// answered; an answer counts only with the request's transaction id and, once the credentials are
// known, a valid MESSAGE-INTEGRITY. Datagrams to and from peers go as Send and Data indications, or
// as ChannelData once a channel to that peer is bound; what is sent within one turn of the loop goes
// to the relay together at its end (datagram_socket.h), the runs of equal-sized ChannelData as one
// send.
//
// When the relay cannot be reached, stops answering or loses the allocation, failed() tells why and
// the client tries again later (back-off up to a minute), on a new local port, and asks again for the
// permissions and channels it kept. Refused credentials and other refusals that another try cannot
// mend end it. release() gives the allocation back (a Refresh with lifetime 0) and so does the
// destructor, at once and without waiting, if the allocation is still held. The password is kept only
// to make the key; no text of this class holds it. An owner that ends it from one of its signals does
// so with deleteLater().
class TurnClient : public QObject
{
    Q_OBJECT
public:
    struct Server {
        QString host; // a name or an address
        quint16 port = 3478;
        QString user;
        QString password;
    };

    enum class Failure {
        NameNotFound,
        NoAnswer,       // the relay does not answer (or stopped answering)
        NothingListens, // ICMP port unreachable from the relay's address
        SocketFailed,
        CredentialsRefused, // 401 with credentials, or 441
        QuotaReached,       // 486
        AllocationLost,     // 437 to a Refresh: the relay forgot the allocation
        Refused,            // another error answer
    };
    Q_ENUM(Failure)

    struct Timing {
        // Sends after the first one, from the first one (RFC 8489 §6.2.1's doubling from 500 ms),
        // and when to give up.
        std::vector<std::chrono::milliseconds> resends{
            std::chrono::milliseconds(500), std::chrono::milliseconds(1500), std::chrono::milliseconds(3500)};
        std::chrono::milliseconds giveUp{7500};
        std::chrono::milliseconds permissionRefresh{std::chrono::seconds(240)}; // they last 300 s
        std::chrono::milliseconds channelRefresh{std::chrono::seconds(480)};    // they last 600 s
        std::chrono::milliseconds firstRetry{std::chrono::seconds(2)};          // doubled each time
        std::chrono::milliseconds longestRetry{std::chrono::seconds(60)};
        std::chrono::milliseconds nameLookupLimit{std::chrono::seconds(3)};
        quint32 requestedLifetime = 0; // seconds; 0 asks for the relay's default
    };

    struct Counters {
        quint64 sentIndications = 0;
        quint64 sentChannelData = 0;
        quint64 receivedIndications = 0;
        quint64 receivedChannelData = 0;
        quint64 dropped = 0;     // datagrams from the relay that were not taken: malformed, unasked, forged
        quint64 staleNonces = 0; // requests sent again with the relay's new nonce (438)
    };

    // At most this many peers' permissions and channels: a host's joiners, with room to spare.
    static constexpr int kMaxPermissions = 32;
    static constexpr int kMaxChannels = 32;

    explicit TurnClient(QObject* parent);
    TurnClient(QObject* parent, Timing timing);
    ~TurnClient() override;

    void start(const Server& server);
    // Gives the allocation back; released() follows (at once when none is held).
    void release();

    bool isAllocated() const { return m_state == State::Allocated; }
    host::stun::Endpoint relayedAddress() const { return m_relayed; }
    host::stun::Endpoint mappedAddress() const { return m_mapped; }
    quint32 lifetime() const { return m_lifetime; } // seconds, as the relay granted
    QString serverText() const;                     // "44.100.0.1:3478", the name until looked up
    const Counters& counters() const { return m_counters; }

    // A permission for the peer's address, whatever its port; kept (and asked again after a new
    // allocation) until forgotten. False when there are kMaxPermissions already.
    bool permit(const QHostAddress& peer);
    void forgetPermission(const QHostAddress& peer);
    // A channel to the peer's address and port (it brings the permission with it). False when there
    // are kMaxChannels already.
    bool bindChannel(const host::stun::Endpoint& peer);
    // The datagram to the peer through the relay: ChannelData on a bound channel, else a Send
    // indication. False when there is no allocation or no permission for the peer's address, or when
    // too many datagrams wait to go already.
    bool send(const QByteArray& data, const host::stun::Endpoint& peer);

signals:
    void allocated();
    void failed(brindock::link::TurnClient::Failure failure, const QString& text, bool tryingAgain);
    void permissionReady(const QHostAddress& peer);
    void permissionFailed(const QHostAddress& peer, const QString& text);
    void channelReady(const QHostAddress& peer, quint16 port);
    void channelFailed(const QHostAddress& peer, quint16 port, const QString& text);
    void received(const QByteArray& data, const QHostAddress& peer, quint16 port);
    void released();

private slots:
    void onLookedUp(const QHostInfo& info);

private:
    enum class State { Idle, LookingUp, Allocating, Allocated, Waiting, Releasing, Released, Ended };
    enum class Kind { Allocate, Refresh, Release, Permission, Channel };
    struct Transaction {
        host::stun::TransactionId id{};
        Kind kind = Kind::Allocate;
        QByteArray request;
        bool authenticated = false;
        std::chrono::steady_clock::time_point started;
        std::size_t resent = 0;
        int nonceRetries = 0;
        host::stun::Endpoint peer;
        quint16 channel = 0;
    };
    struct Permission {
        QHostAddress address;
        bool ready = false;
    };
    struct Channel {
        host::stun::Endpoint peer;
        quint16 number = 0;
        bool ready = false;
    };

    void lookUp();
    host::stun::Endpoint relay() const { return {m_serverAddress, m_server.port}; }
    void allocateAt(const QHostAddress& address);
    void issue(Kind kind, const host::stun::Endpoint& peer = {}, quint16 channel = 0, int nonceRetries = 0);
    QByteArray request(Kind kind, const host::stun::TransactionId& id, const host::stun::Endpoint& peer,
                       quint16 channel) const;
    void onDatagram(const QByteArray& datagram);
    void onAnswer(const Transaction& transaction, const host::stun::Message& message);
    void onSuccess(const Transaction& transaction, const host::stun::Message& message);
    void onError(const Transaction& transaction, const host::stun::Message& message);
    void onResendTimer();
    void onTimedOut(const Transaction& transaction);
    void onAllocated(const host::stun::Message& message);
    void scheduleResends();
    void scheduleRefresh();
    void refreshPermissions();
    void refreshChannels();
    void fail(Failure failure, const QString& text, bool tryAgain);
    void closeSocket();
    void releaseAtOnce(); // a Refresh with lifetime 0, sent once, its answer not waited for
    void finishRelease();
    Permission* findPermission(const QHostAddress& address);
    Channel* findChannel(const host::stun::Endpoint& peer);
    bool inFlight(Kind kind, const host::stun::Endpoint& peer) const;

    Timing m_timing;
    Server m_server;
    State m_state = State::Idle;
    QHostAddress m_serverAddress;
    int m_lookupId = -1;
    std::unique_ptr<DatagramSocket> m_socket;
    quint64 m_socketNumber = 0; // what a closed socket still hands over is not taken
    std::vector<Transaction> m_transactions;
    std::vector<Permission> m_permissions;
    std::vector<Channel> m_channels;
    QByteArray m_realm;
    QByteArray m_nonce;
    QByteArray m_key; // empty until the relay's realm is known
    host::stun::Endpoint m_relayed;
    host::stun::Endpoint m_mapped;
    quint32 m_lifetime = 0;
    std::chrono::milliseconds m_retryDelay;
    Counters m_counters;
    QTimer m_resendTimer;
    QTimer m_refreshTimer;
    QTimer m_permissionTimer;
    QTimer m_channelTimer;
    QTimer m_retryTimer;
    QTimer m_lookupTimer;
};

} // namespace brindock::link
