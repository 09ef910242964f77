/*
 * Probes pairs of addresses with STUN checks until one works, keeps that pair alive and starts
 * over when it dies. Candidates of both sides become pairs in m_entries, and other members refer
 * to a pair by its index there. m_tick sends at most one check a tick and stops when work() finds
 * nothing left, so code that puts a pair back to Waiting or queues it must also see that the tick
 * runs. Messages from the socket and from the relay meet in onStun(): a request leads to a check
 * back, an answer to a nomination or a selection. The fields have no lock, so calls and timers
 * belong on one thread.
 */
#include "link/connectivity_checker.h"

#include "base/dispatch.h"
#include "link/link_socket.h"

#include <QRandomGenerator>
#include <algorithm>

namespace brindock::link
{

namespace
{

// RFC 8445 §5.1.2.1's type preference of a peer-reflexive candidate: what a check's PRIORITY says.
constexpr quint32 kPeerReflexivePreference = 110;

// The peer takes this value as the priority of a candidate it learns from the check. A direct base
// keeps its low 24 bits under the new type preference: 0x7EFFFFFF becomes 0x6EFFFFFF, as 110 is
// 0x6E. A relayed base keeps its own priority, so that a learnt relayed address does not rank as a
// direct one.
quint32 checkPriority(const Candidate& local)
{
    if (local.kind == Candidate::Kind::Relayed)
        return local.priority;
    return (kPeerReflexivePreference << 24) | (local.priority & 0x00FFFFFF);
}

} // namespace

ConnectivityChecker::ConnectivityChecker(LinkSocket* socket, Role role, check::Credentials credentials,
                                         QObject* parent)
    : QObject(parent), m_socket(socket), m_role(role), m_credentials(std::move(credentials)),
      m_tieBreaker(QRandomGenerator::system()->generate64())
{
    // now() reads this clock, so it runs before a timer or the STUN handler can ask for the time.
    // The times kept in the entries are milliseconds since this point.
    m_clock.start();
    m_tick.setSingleShot(false);
    m_nominationTimer.setSingleShot(true);
    m_keepAliveTimer.setSingleShot(true);
    brindock::bind(&m_tick, &QTimer::timeout, this, [this] { onTick(); });
    brindock::bind(&m_nominationTimer, &QTimer::timeout, this, [this] { considerNomination(); });
    brindock::bind(&m_keepAliveTimer, &QTimer::timeout, this, [this] { onKeepAlive(); });
    // Left repeating, unlike the two above: direct pairs are tried again round after round until
    // select() takes a pair that is not relayed or loseSelected() stops the timer.
    brindock::bind(&m_betterPairTimer, &QTimer::timeout, this, [this] { retryBetterPairs(); });
    // The socket lives at least as long as this; the handler goes with this.
    m_stunHandler =
        m_socket->addStunHandler([this](const host::stun::Message& message, const Endpoint& from) {
            return onStun(message, from, false);
        });
}

ConnectivityChecker::~ConnectivityChecker()
{
    m_socket->removeStunHandler(m_stunHandler);
}

void ConnectivityChecker::addLocalCandidates(const QList<Candidate>& candidates)
{
    for (const Candidate& c : candidates) {
        if (!m_local.contains(c))
            m_local.append(c);
    }
    rebuildPairs();
}

void ConnectivityChecker::addRemoteCandidates(const QList<Candidate>& candidates)
{
    for (const Candidate& c : candidates) {
        // The priority is left out of the comparison: an address learnt from a check and named by
        // the peer later may carry another one, and the first stays. The same address under
        // another kind counts as a new candidate.
        const bool known = std::any_of(m_remote.cbegin(), m_remote.cend(), [&](const Candidate& r) {
            return r.address == c.address && r.port == c.port && r.kind == c.kind;
        });
        // Candidates beyond the limit are passed over without a word, as are those with no address
        // or port 0, which no check could be sent to.
        if (!known && m_remote.size() < kMaxRemoteCandidates && !c.address.isNull() && c.port != 0)
            m_remote.append(c);
    }
    rebuildPairs();
}

void ConnectivityChecker::start()
{
    m_started = true;
    // The bucket starts full, so a burst of requests right after the start is looked at.
    m_tokens = m_timing.maxRequestsPerSecond;
    m_tokensAt = now();
    // With no pairs yet the tick stays off; rebuildPairs() starts it when the first pair comes.
    if (work())
        m_tick.start(m_timing.pace);
}

void ConnectivityChecker::rebuildPairs()
{
    // The pairs already there keep their state; new ones are added (onTick() takes them by priority).
    const QList<CandidatePair> pairs = formPairs(m_local, m_remote, m_role == Role::Controlling);
    bool added = false;
    for (const CandidatePair& pair : pairs) {
        const bool known =
            std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const Entry& e) { return e.pair == pair; });
        if (!known) {
            m_entries.push_back(Entry{pair});
            added = true;
        }
    }
    if (!added)
        return;
    // Entries are only ever appended: the indexes held (the chosen pair, the triggered ones) stay right.
    m_saidNoPath = false;
    if (m_started && !m_tick.isActive())
        m_tick.start(m_timing.pace);
}

// Several entries can share one remote address, through different local bases or because it is
// known under two kinds. The one with the highest priority is returned, the earliest among equals,
// and -1 when there is none.
int ConnectivityChecker::findEntry(const Endpoint& remote, bool viaRelay) const
{
    int best = -1;
    for (int i = 0; i < int(m_entries.size()); ++i) {
        const Entry& e = m_entries[size_t(i)];
        if (e.viaRelay() == viaRelay && e.pair.remote.address == remote.address &&
            e.pair.remote.port == remote.port &&
            (best < 0 || e.pair.priority > m_entries[size_t(best)].pair.priority))
            best = i;
    }
    return best;
}

bool ConnectivityChecker::receiveFromRelay(const QByteArray& datagram, const Endpoint& peer)
{
    const std::optional<host::stun::Message> message = host::stun::parseMessage(datagram);
    return message && onStun(*message, peer, true);
}

// True means the message was dealt with here, even if it was then dropped; false leaves it to
// others. An error response ends in the default case and changes nothing: the check is sent again
// until it is answered or given up.
bool ConnectivityChecker::onStun(const host::stun::Message& message, const Endpoint& from, bool viaRelay)
{
    if (message.method() != host::stun::kMethodBinding)
        return false;
    switch (message.messageClass()) {
    case host::stun::MessageClass::Request:
        return onRequest(message, from, viaRelay);
    case host::stun::MessageClass::Success:
        return onSuccess(message, from, viaRelay);
    default:
        return false;
    }
}

bool ConnectivityChecker::takeToken()
{
    const qint64 at = now();
    // The bucket refills with the time passed and holds one second's worth at most. At 100
    // requests a second, 30 ms bring 3 tokens; fractions are kept, so calls closer together than
    // 10 ms still add up.
    m_tokens = std::min<double>(m_timing.maxRequestsPerSecond,
                                m_tokens + double(at - m_tokensAt) * m_timing.maxRequestsPerSecond / 1000.0);
    m_tokensAt = at;
    if (m_tokens < 1.0)
        return false;
    m_tokens -= 1.0;
    return true;
}

bool ConnectivityChecker::onRequest(const host::stun::Message& message, const Endpoint& from, bool viaRelay)
{
    // The limit comes before the credentials are checked, so requests beyond it cost no integrity
    // computation.
    if (!takeToken()) {
        ++m_counters.rateLimited;
        return true;
    }
    const std::optional<check::Request> request = check::readRequest(message, m_credentials);
    // Another checker on the same socket (the host's, one per joiner) may be the one it is for.
    if (!request) {
        ++m_counters.dropped;
        return false;
    }
    // Both sides are this program and their roles are fixed: a check in our own role is no peer's.
    if (request->controlling == (m_role == Role::Controlling)) {
        ++m_counters.dropped;
        return true;
    }
    // The answer goes back the way the request came and tells the peer the address it was seen
    // from. It is sent before the pair is looked up, so an address not yet known gets one too.
    sendFrom(viaRelay, check::encodeSuccess(request->id, from, m_credentials.localKey), from);
    ++m_counters.requestsAnswered;

    int index = findEntry(from, viaRelay);
    if (index < 0) {
        // A peer-reflexive candidate: the peer's packets come from an address it could not know.
        const bool familyKnown = std::any_of(m_local.cbegin(), m_local.cend(), [&](const Candidate& c) {
            // A new remote address can be paired only with a local base that is reached the same
            // way, relayed or direct, and is of the same family.
            return (c.kind == Candidate::Kind::Relayed) == viaRelay &&
                   c.address.protocol() == from.address.protocol();
        });
        if (!familyKnown || m_remote.size() >= kMaxRemoteCandidates) {
            ++m_counters.dropped;
            return true;
        }
        ++m_counters.learntRemote;
        addRemoteCandidates({{from.address, from.port, Candidate::Kind::ServerReflexive, request->priority}});
        // Looked up afresh, since the new pair was appended to m_entries. It is still missing when
        // no pair was formed for this address.
        index = findEntry(from, viaRelay);
        if (index < 0)
            return true;
    }
    Entry& entry = m_entries[size_t(index)];
    // The nomination can arrive before our own check on the pair is answered. It is remembered in
    // the entry then, and onSuccess() selects the pair once the answer comes.
    if (request->useCandidate && m_role == Role::Controlled) {
        entry.nominated = true;
        if (entry.state == State::Succeeded) {
            select(index);
            return true;
        }
    }
    // A check back towards the sender opens our side's firewall or NAT for this pair at once,
    // without waiting for its turn by priority.
    if (entry.state != State::Succeeded)
        trigger(index);
    return true;
}

bool ConnectivityChecker::onSuccess(const host::stun::Message& message, const Endpoint& from, bool viaRelay)
{
    // The keep-alive on the chosen pair.
    if (m_keepAliveId && message.id == *m_keepAliveId && m_selected >= 0) {
        const Entry& chosen = m_entries[size_t(m_selected)];
        if (chosen.viaRelay() != viaRelay || chosen.pair.remote.address != from.address ||
            chosen.pair.remote.port != from.port || !check::readSuccess(message, m_credentials.remoteKey)) {
            ++m_counters.dropped;
            return true;
        }
        onKeepAliveAnswered();
        return true;
    }
    // An entry given up or put back to Waiting no longer matches, so a late answer to its old
    // check is not taken. A pair being nominated is in state Succeeded, hence the second
    // condition.
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return (e.state == State::InProgress || e.nominating) && e.id == message.id;
    });
    if (it == m_entries.end())
        return false;
    // The answer must come from where the check went (RFC 8445 §7.2.5.2.1), under the peer's key.
    if (it->viaRelay() != viaRelay || it->pair.remote.address != from.address ||
        it->pair.remote.port != from.port || !check::readSuccess(message, m_credentials.remoteKey)) {
        ++m_counters.dropped;
        return true;
    }
    const int index = int(it - m_entries.begin());
    // Read before it is cleared below: it tells the answer to a nomination from the answer to a
    // plain check.
    const bool nominating = it->nominating;
    it->state = State::Succeeded;
    it->nominating = false;
    // The wait for a better pair is counted from the first answer of the round; checkAgain() sets
    // it back to -1.
    if (m_firstSuccess < 0)
        m_firstSuccess = now();
    if (m_role == Role::Controlling) {
        if (nominating)
            select(index);
        else
            considerNomination();
    } else if (it->nominated) {
        select(index);
    }
    checkFinished();
    return true;
}

// Puts the pair ahead of the order by priority for the next tick. The flag keeps an index from
// standing in the queue twice, and noPath() may be said again if this check fails too.
void ConnectivityChecker::trigger(int index)
{
    Entry& entry = m_entries[size_t(index)];
    if (entry.triggered)
        return;
    if (entry.state == State::Failed)
        entry.state = State::Waiting;
    entry.triggered = true;
    m_triggered.push_back(index);
    m_saidNoPath = false;
    if (!m_tick.isActive())
        m_tick.start(m_timing.pace);
}

// Without a relay set, a relayed send is false. The checks ignore the result: a lost one is
// covered by the next resend.
bool ConnectivityChecker::sendFrom(bool viaRelay, const QByteArray& datagram, const Endpoint& to)
{
    if (viaRelay)
        return m_relaySend && m_relaySend(datagram, to);
    return m_socket->send(datagram, to);
}

// The first send of a check draws a new transaction id and sets firstSent. Resends keep both, so
// an answer to any of them counts and the time to give up runs from the first.
void ConnectivityChecker::sendCheck(Entry& entry)
{
    const qint64 at = now();
    // A nomination's transaction is made when it is decided (considerNomination()).
    if (!entry.nominating && (entry.state == State::Waiting || entry.state == State::Failed)) {
        entry.id = host::stun::randomTransactionId();
        entry.firstSent = at;
        entry.state = State::InProgress;
    }
    entry.lastSent = at;
    const check::Request request{entry.id, checkPriority(entry.pair.local), m_role == Role::Controlling,
                                 m_tieBreaker, entry.nominating};
    sendFrom(entry.viaRelay(), check::encodeRequest(request, m_credentials),
             {entry.pair.remote.address, entry.pair.remote.port});
    ++m_counters.checksSent;
}

bool ConnectivityChecker::work() const
{
    if (!m_triggered.empty())
        return true;
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [](const Entry& e) {
        return e.state == State::Waiting || e.state == State::InProgress || e.nominating;
    });
}

void ConnectivityChecker::onTick()
{
    const qint64 at = now();
    const qint64 giveUp = m_timing.pairGiveUp.count();
    for (Entry& e : m_entries) {
        // A nomination left unanswered fails its pair although the pair had succeeded before, so
        // considerNomination() below can turn to the next best one.
        if ((e.state == State::InProgress || e.nominating) && at - e.firstSent >= giveUp) {
            e.state = State::Failed;
            e.nominating = false;
        }
    }
    // A triggered check first, else the most preferred pair whose check is due.
    Entry* next = nullptr;
    while (!m_triggered.empty() && next == nullptr) {
        // Pairs that succeeded since they were queued are skipped within the same tick, so they do
        // not use up its one check.
        Entry& e = m_entries[size_t(m_triggered.front())];
        m_triggered.erase(m_triggered.begin());
        e.triggered = false;
        // A check under way is sent again at once with its transaction id: an answer to it that is
        // on its way still counts, however long the round trip.
        if (e.state != State::Succeeded || e.nominating)
            next = &e;
    }
    if (next == nullptr) {
        const qint64 resend = m_timing.resend.count();
        for (Entry& e : m_entries) {
            // By default a pair is due again after 100 ms, five ticks of 20 ms, which leaves the
            // four ticks between to other pairs.
            const bool due = e.state == State::Waiting ||
                             ((e.state == State::InProgress || e.nominating) && at - e.lastSent >= resend);
            if (due && (next == nullptr || e.pair.priority > next->pair.priority))
                next = &e;
        }
    }
    if (next != nullptr)
        sendCheck(*next);
    // Asked after the timeouts above, as the better pair that was waited for may just have failed.
    // It comes before the tick is stopped because it may queue a check itself.
    if (m_role == Role::Controlling)
        considerNomination();
    checkFinished();
    if (!work())
        m_tick.stop();
}

void ConnectivityChecker::considerNomination()
{
    if (m_role != Role::Controlling)
        return;
    const auto nominating =
        std::any_of(m_entries.cbegin(), m_entries.cend(), [](const Entry& e) { return e.nominating; });
    // One nomination at a time: its answer or its timeout brings the next decision.
    if (nominating)
        return;
    int best = -1;
    for (int i = 0; i < int(m_entries.size()); ++i) {
        const Entry& e = m_entries[size_t(i)];
        if (e.state == State::Succeeded &&
            (best < 0 || e.pair.priority > m_entries[size_t(best)].pair.priority))
            best = i;
    }
    if (best < 0 || best == m_selected)
        return;
    const quint64 bestPriority = m_entries[size_t(best)].pair.priority;
    // Only a strictly better pair replaces the chosen one, so the path does not swing between
    // equals.
    if (m_selected >= 0 && m_entries[size_t(m_selected)].pair.priority >= bestPriority)
        return;
    // A better pair still under way may answer in a moment: wait for it a little, the first time.
    const bool betterPending = std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const Entry& e) {
        return (e.state == State::Waiting || e.state == State::InProgress) && e.pair.priority > bestPriority;
    });
    const qint64 waited = now() - m_firstSuccess;
    // If the first answer came at 1000 ms and it is now 1120 ms, 120 of the 300 ms are used and
    // the timer asks again in 180. Once a pair is chosen there is no wait, since the link already
    // has a path.
    if (betterPending && m_selected < 0 && waited < m_timing.nominationWait.count()) {
        if (!m_nominationTimer.isActive())
            m_nominationTimer.start(std::chrono::milliseconds(m_timing.nominationWait.count() - waited));
        return;
    }
    // The nomination is a transaction of its own with its own time to give up. The state stays
    // Succeeded meanwhile; sendCheck() sees the flag, keeps this id and sets USE-CANDIDATE.
    Entry& entry = m_entries[size_t(best)];
    entry.nominating = true;
    entry.id = host::stun::randomTransactionId();
    entry.firstSent = now();
    trigger(best);
}

void ConnectivityChecker::select(int index)
{
    // The peer's repeated nominations of the same pair end here, without a second pathChosen() or
    // a restarted keep-alive.
    if (index == m_selected)
        return;
    m_selected = index;
    // A keep-alive under way belonged to the former pair; its answer must not count for the new
    // one.
    m_keepAliveId.reset();
    m_keepAliveTimer.start(m_timing.keepAlive);
    if (m_entries[size_t(index)].pair.relayed())
        m_betterPairTimer.start(m_timing.betterPairRetry);
    else
        m_betterPairTimer.stop();
    // Emitted last, so that a receiver that sends at once already uses the new pair.
    emit pathChosen(m_entries[size_t(index)].pair);
}

void ConnectivityChecker::retryBetterPairs()
{
    if (m_selected < 0)
        return;
    const quint64 chosen = m_entries[size_t(m_selected)].pair.priority;
    bool again = false;
    for (Entry& e : m_entries) {
        // Only failed direct pairs better than the chosen one are tried. Both roles do this, so
        // that both sides send again and open the way for each other.
        if (e.state == State::Failed && e.pair.priority > chosen && !e.pair.relayed()) {
            e.state = State::Waiting;
            again = true;
        }
    }
    if (again && !m_tick.isActive())
        m_tick.start(m_timing.pace);
}

void ConnectivityChecker::onKeepAlive()
{
    if (m_selected < 0)
        return;
    const qint64 at = now();
    // One transaction id serves the whole round, so an answer to any of its checks keeps the path.
    // By default they go at 0, 200, 400, 600 and 800 ms, and the call at 1000 ms gives the path
    // up.
    if (!m_keepAliveId) {
        m_keepAliveId = host::stun::randomTransactionId();
        m_keepAliveSent = at;
    } else if (at - m_keepAliveSent >= m_timing.keepAliveGiveUp.count()) {
        loseSelected();
        return;
    }
    const Entry& chosen = m_entries[size_t(m_selected)];
    const check::Request request{*m_keepAliveId, checkPriority(chosen.pair.local),
                                 m_role == Role::Controlling, m_tieBreaker, false};
    sendFrom(chosen.viaRelay(), check::encodeRequest(request, m_credentials),
             {chosen.pair.remote.address, chosen.pair.remote.port});
    ++m_counters.checksSent;
    // The last wait is cut short so that giving up is not late: with a resend of 300 ms, checks go
    // at 0, 300, 600 and 900 ms, and the timer then runs for only 100.
    const qint64 left = m_timing.keepAliveGiveUp.count() - (at - m_keepAliveSent);
    m_keepAliveTimer.start(
        std::chrono::milliseconds(std::min<qint64>(m_timing.keepAliveResend.count(), left)));
}

void ConnectivityChecker::onKeepAliveAnswered()
{
    m_keepAliveId.reset();
    m_keepAliveTimer.start(m_timing.keepAlive);
}

void ConnectivityChecker::loseSelected()
{
    // Copied for the signal below, while m_selected still points at it. m_selected and m_lost must
    // be set before checkAgain(), which does nothing while a pair is chosen and reads m_lost.
    const CandidatePair lost = m_entries[size_t(m_selected)].pair;
    m_lost = m_selected;
    m_selected = -1;
    m_keepAliveId.reset();
    m_keepAliveTimer.stop();
    m_nominationTimer.stop();
    m_betterPairTimer.stop();
    // The controlled side keeps the peer's nomination of the lost pair: a peer that did not see the
    // loss (a shorter gap on its side) does not nominate again, and the pair is taken back as soon as
    // it answers.
    checkAgain();
    emit pathLost(lost);
}

void ConnectivityChecker::checkAgain()
{
    if (m_selected >= 0)
        return;
    // Every pair again, the lost one too: the peer may be back on it in a moment.
    for (int i = 0; i < int(m_entries.size()); ++i) {
        Entry& e = m_entries[size_t(i)];
        e.state = State::Waiting;
        e.nominating = false;
        e.nominated = m_role == Role::Controlled && i == m_lost;
    }
    // The next success opens a new wait for better pairs, as in the first round.
    m_firstSuccess = -1;
    m_saidNoPath = false;
    if (m_started && !m_tick.isActive())
        m_tick.start(m_timing.pace);
}

// Says noPath() once a round, when nothing is left to try. New pairs, a triggered check or
// checkAgain() allow it again.
void ConnectivityChecker::checkFinished()
{
    if (m_saidNoPath || m_selected >= 0 || m_entries.empty() || work())
        return;
    // A pair that answered but is not chosen yet is no failure: the controlled side may still be
    // waiting for the nomination.
    const bool anySucceeded = std::any_of(m_entries.cbegin(), m_entries.cend(),
                                          [](const Entry& e) { return e.state == State::Succeeded; });
    if (anySucceeded)
        return;
    m_saidNoPath = true;
    emit noPath();
}

std::optional<CandidatePair> ConnectivityChecker::selectedPair() const
{
    if (m_selected < 0)
        return std::nullopt;
    return m_entries[size_t(m_selected)].pair;
}

bool ConnectivityChecker::sendOnPath(const QByteArray& datagram)
{
    if (m_selected < 0)
        return false;
    const Entry& chosen = m_entries[size_t(m_selected)];
    return sendFrom(chosen.viaRelay(), datagram, {chosen.pair.remote.address, chosen.pair.remote.port});
}

// In the order the pairs were added, not by priority. A pair that answered once but failed or was
// reset since is left out.
QList<CandidatePair> ConnectivityChecker::succeededPairs() const
{
    QList<CandidatePair> pairs;
    for (const Entry& e : m_entries) {
        if (e.state == State::Succeeded)
            pairs.append(e.pair);
    }
    return pairs;
}

} // namespace brindock::link
