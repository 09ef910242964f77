#pragma once

#include "host/stun_message.h"
#include "link/candidate_pair.h"
#include "link/check_message.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace brindock::link
{

class LinkSocket;

// The connectivity checks between the two sides of a link, ICE's way (RFC 8445), on the loop.
//
// Every local base (the link's socket on each family, and the relay when the caller gives one) is
// paired with every remote candidate of its family, and every pair is probed at once, paced (one
// check per `pace`, each pair's check sent again every `resend` until answered or `pairGiveUp`), so
// that both sides' simultaneous sends open stateful firewalls and NATs that map endpoint-
// independently. A check is a STUN Binding request with the fragments' USERNAME and MESSAGE-
// INTEGRITY under the checked side's key (check_message.h); the answer gives the address the peer saw it
// from. A check that arrives from an address the peer did not name is a peer-reflexive candidate: it is
// paired and checked at once (what crosses a NAT that maps per destination on one side). Requests
// with another username, a bad integrity or our own role are dropped, and at most
// `maxRequestsPerSecond` are looked at.
//
// The controlling side (the joiner, whose QUIC client moves between paths) nominates the best pair
// that answered, waiting up to `nominationWait` for a better pair still under way; the controlled side
// takes the pair it was nominated. pathChosen() says so on both sides, and again whenever a better
// pair answers later (a direct pair found after the relayed one replaces it). On the chosen pair a
// keep-alive check goes every `keepAlive`; when one stays unanswered for `keepAliveGiveUp`,
// pathLost() says so and every pair is checked again. While the chosen pair is relayed, the direct
// pairs that failed are checked again every `betterPairRetry` (a firewall or a NAT's state that
// stood in the way may be gone), so that the link leaves the relay once a direct pair answers.
// noPath() says that every pair failed and none answered.
class ConnectivityChecker : public QObject
{
    Q_OBJECT
public:
    using Endpoint = host::stun::Endpoint;
    enum class Role { Controlling, Controlled };

    struct Timing {
        std::chrono::milliseconds pace{20};
        std::chrono::milliseconds resend{100};
        std::chrono::milliseconds pairGiveUp{std::chrono::seconds(8)};
        std::chrono::milliseconds nominationWait{300};
        // Often enough that a path lost mid-game is known within 1.5 s (the sessions then try every
        // pair for 10 s before the game's connections end); a few dozen bytes a second. A loss seen
        // where there was none (five checks lost in a row) costs only a round of checks.
        std::chrono::milliseconds keepAlive{500};
        std::chrono::milliseconds keepAliveResend{200};
        std::chrono::milliseconds keepAliveGiveUp{1000};
        std::chrono::milliseconds betterPairRetry{std::chrono::seconds(15)};
        int maxRequestsPerSecond = 100;
    };

    struct Counters {
        quint64 checksSent = 0;
        quint64 requestsAnswered = 0;
        quint64 dropped = 0;     // not for us, forged, our own role, from an address of no pair's family
        quint64 rateLimited = 0; // beyond maxRequestsPerSecond
        quint64 learntRemote = 0;
    };

    // The most remote candidates kept (given and learnt): a peer cannot make this side's memory grow.
    static constexpr int kMaxRemoteCandidates = 24;

    // Sends a datagram from the relayed candidate to a peer; false when it could not.
    using RelaySend = std::function<bool(const QByteArray& datagram, const Endpoint& peer)>;

    ConnectivityChecker(LinkSocket* socket, Role role, check::Credentials credentials, QObject* parent);
    ~ConnectivityChecker() override;

    void setTiming(const Timing& timing) { m_timing = timing; }
    // The relayed candidate's way out; its datagrams in come through receiveFromRelay().
    void setRelay(RelaySend send) { m_relaySend = std::move(send); }

    // The candidates of each side; more may come at any time (a relayed or mapped address found
    // later, the peer's next message): the new pairs are checked at once.
    void addLocalCandidates(const QList<Candidate>& candidates);
    void addRemoteCandidates(const QList<Candidate>& candidates);
    void start();
    // While no pair is chosen (the path lost, noPath() said): every pair is checked again, as at the
    // start. The session calls it for as long as it waits for a lost path to come back.
    void checkAgain();

    // A datagram the relay passed on from a peer: true when it was a check or an answer to one.
    bool receiveFromRelay(const QByteArray& datagram, const Endpoint& peer);

    std::optional<CandidatePair> selectedPair() const;
    // A datagram (a QUIC packet) on the chosen pair: from the socket, or from the relay for a relayed
    // local candidate. False when no pair is chosen or it could not be sent.
    bool sendOnPath(const QByteArray& datagram);
    QList<CandidatePair> succeededPairs() const;
    const Counters& counters() const { return m_counters; }

signals:
    void pathChosen(const brindock::link::CandidatePair& pair);
    void pathLost(const brindock::link::CandidatePair& pair);
    void noPath();

private:
    enum class State { Waiting, InProgress, Succeeded, Failed };
    struct Entry {
        CandidatePair pair;
        State state = State::Waiting;
        host::stun::TransactionId id{};
        qint64 firstSent = -1;
        qint64 lastSent = -1;
        bool nominating = false; // controlling: the check with USE-CANDIDATE is under way
        bool nominated = false;  // controlled: the peer nominated it
        bool triggered = false;
        bool viaRelay() const { return pair.local.kind == Candidate::Kind::Relayed; }
    };

    bool onStun(const host::stun::Message& message, const Endpoint& from, bool viaRelay);
    bool onRequest(const host::stun::Message& message, const Endpoint& from, bool viaRelay);
    bool onSuccess(const host::stun::Message& message, const Endpoint& from, bool viaRelay);
    void rebuildPairs();
    int findEntry(const Endpoint& remote, bool viaRelay) const;
    void trigger(int index);
    void onTick();
    void sendCheck(Entry& entry);
    bool sendFrom(bool viaRelay, const QByteArray& datagram, const Endpoint& to);
    void considerNomination();
    void select(int index);
    void onKeepAlive();
    void onKeepAliveAnswered();
    void loseSelected();
    void retryBetterPairs();
    bool takeToken();
    bool work() const;
    void checkFinished();
    qint64 now() const { return m_clock.elapsed(); }

    LinkSocket* m_socket;
    quint64 m_stunHandler = 0;
    Role m_role;
    check::Credentials m_credentials;
    quint64 m_tieBreaker = 0;
    Timing m_timing;
    RelaySend m_relaySend;
    QList<Candidate> m_local;
    QList<Candidate> m_remote;
    std::vector<Entry> m_entries;
    std::vector<int> m_triggered;
    int m_selected = -1;
    int m_lost = -1; // the pair chosen before the path was lost
    bool m_started = false;
    bool m_saidNoPath = false;
    qint64 m_firstSuccess = -1;
    // The keep-alive under way on the chosen pair.
    std::optional<host::stun::TransactionId> m_keepAliveId;
    qint64 m_keepAliveSent = -1;
    double m_tokens = 0;
    qint64 m_tokensAt = 0;
    Counters m_counters;
    QElapsedTimer m_clock;
    QTimer m_tick;
    QTimer m_nominationTimer;
    QTimer m_keepAliveTimer;
    QTimer m_betterPairTimer;
};

} // namespace brindock::link
