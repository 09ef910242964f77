/*
 * Keeps one allocation on a TURN relay and carries datagrams to peers through it. A run goes from
 * name lookup to a fresh socket, an Allocate sent without credentials, and a second one with the
 * realm and nonce from the relay's 401. Each request is a transaction that is resent until it is
 * answered or given up, and its outcome drives m_state. Permissions and channels outlive an
 * allocation and are asked for again on the next. A failure closes the socket through fail(),
 * which either plans another lookup with a growing delay or ends the client.
 */
#include "link/turn_client.h"

#include "base/dispatch.h"
#include "host/call_later.h"
#include "link/turn_codec.h"

#include <QPointer>
#include <algorithm>

using namespace std::chrono_literals;

namespace brindock::link
{

namespace stun = host::stun;

namespace
{

// A request gets three new tries after stale nonces; the fourth such answer in a row is handled as
// a plain refusal.
constexpr int kMaxNonceRetries = 3;
// In seconds, for an Allocate answer that names no lifetime.
constexpr quint32 kDefaultLifetime = 600;

// The steady clock keeps resends and time limits right when the system's time is set.
std::chrono::milliseconds elapsedSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A minute before the end, or halfway through a short lifetime.
std::chrono::milliseconds refreshDelay(quint32 lifetime)
{
    // A lifetime of 600 s is refreshed after 540 s, one of 100 s after 50 s. A lifetime of 0 or 1
    // s would give 0, so a floor of one second keeps the refreshes from running in a tight loop.
    const quint32 seconds = lifetime > 120 ? lifetime - 60 : lifetime / 2;
    return std::max(std::chrono::milliseconds(std::chrono::seconds(seconds)), 1000ms);
}

// An IPv6 address has colons of its own, so brackets set the port apart.
QString endpointText(const QHostAddress& address, quint16 port)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
               : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

} // namespace

TurnClient::TurnClient(QObject* parent) : TurnClient(parent, Timing{}) {}

TurnClient::TurnClient(QObject* parent, Timing timing)
    : QObject(parent), m_timing(std::move(timing)), m_retryDelay(m_timing.firstRetry)
{
    // The permission and channel timers are left out: they repeat until closeSocket() or release()
    // stops them.
    for (QTimer* timer : {&m_resendTimer, &m_refreshTimer, &m_retryTimer, &m_lookupTimer})
        timer->setSingleShot(true);
    brindock::bind(&m_resendTimer, &QTimer::timeout, this, [this] { onResendTimer(); });
    brindock::bind(&m_refreshTimer, &QTimer::timeout, this, [this] { issue(Kind::Refresh); });
    brindock::bind(&m_permissionTimer, &QTimer::timeout, this, [this] { refreshPermissions(); });
    brindock::bind(&m_channelTimer, &QTimer::timeout, this, [this] { refreshChannels(); });
    brindock::bind(&m_retryTimer, &QTimer::timeout, this, [this] { lookUp(); });
    brindock::bind(&m_lookupTimer, &QTimer::timeout, this, [this] {
        if (m_lookupId < 0)
            return;
        // A late answer is dropped (onLookedUp).
        m_lookupId = -1;
        fail(Failure::NameNotFound,
             QStringLiteral("the relay %1 not found: the name lookup took too long").arg(m_server.host),
             true);
    });
}

TurnClient::~TurnClient()
{
    // An orderly end gives the allocation back, without waiting for the answer.
    if (m_state == State::Allocated || m_state == State::Releasing)
        releaseAtOnce();
    // The lookup would otherwise go on for a client that no longer exists.
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    // Comes after releaseAtOnce(), because it flushes the release still waiting in the socket and
    // then gives the socket up.
    closeSocket();
}

// Names the configured host until an address has been chosen, then that address.
QString TurnClient::serverText() const
{
    return m_serverAddress.isNull() ? QStringLiteral("%1:%2").arg(m_server.host).arg(m_server.port)
                                    : endpointText(m_serverAddress, m_server.port);
}

void TurnClient::start(const Server& server)
{
    m_server = server;
    m_retryDelay = m_timing.firstRetry;
    m_state = State::LookingUp;
    // The lookup starts from the loop, so no failure is signalled while start() is still running.
    host::callLater(this, [this] { lookUp(); });
}

void TurnClient::lookUp()
{
    // release() may have come between the planning of this call and its run; going on would bring
    // a released client back to life.
    if (m_state == State::Released || m_state == State::Ended)
        return;
    m_state = State::LookingUp;
    const QHostAddress literal(m_server.host);
    // A literal address needs no lookup and goes straight to the allocation.
    if (!literal.isNull()) {
        allocateAt(literal);
        return;
    }
    m_lookupTimer.start(m_timing.nameLookupLimit);
    // The slot by name: a functor's slot object outlives an unanswered lookup (LeakSanitizer).
    m_lookupId = QHostInfo::lookupHost(m_server.host, this, SLOT(onLookedUp(QHostInfo)));
}

void TurnClient::onLookedUp(const QHostInfo& info)
{
    brindock::dispatch([&] {
        // After a timeout or a release m_lookupId is -1, and after a newer lookup it is another
        // number, so an answer that comes late changes nothing.
        if (m_lookupId < 0 || info.lookupId() != m_lookupId)
            return;
        m_lookupId = -1;
        m_lookupTimer.stop();
        const QList<QHostAddress> addresses = info.addresses();
        // IPv4 first: the relayed address is an IPv4 one, and so are most relays.
        const auto ipv4 = std::find_if(addresses.cbegin(), addresses.cend(), [](const QHostAddress& address) {
            return address.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (ipv4 != addresses.cend()) {
            allocateAt(*ipv4);
        } else if (!addresses.isEmpty()) {
            // Without an IPv4 address the first one of the list is taken.
            allocateAt(addresses.first());
        } else {
            const QString why = info.error() != QHostInfo::NoError
                                    ? info.errorString()
                                    : QStringLiteral("the name has no address");
            fail(Failure::NameNotFound, QStringLiteral("the relay %1 not found: %2").arg(m_server.host, why),
                 true);
        }
    });
}

void TurnClient::allocateAt(const QHostAddress& address)
{
    m_serverAddress = address;
    // A new local port for each allocation: the relay may still hold the last one for the old port.
    closeSocket();
    // Names this socket for the callback below. closeSocket() raises the number as well, so what
    // an old socket still delivers never matches the current one.
    const quint64 number = ++m_socketNumber;
    // A closed socket is deleted from the loop and may outlive this client: it asks the guard first.
    m_socket = std::make_unique<DatagramSocket>(
        [guard = QPointer<TurnClient>(this), number](const QByteArray& datagram, const stun::Endpoint&) {
            if (guard && number == guard->m_socketNumber && guard->m_socket)
                guard->onDatagram(datagram);
        });
    brindock::bind(m_socket.get(), &DatagramSocket::refused, this, [this] {
        fail(Failure::NothingListens,
             QStringLiteral("nothing listens on the relay's port %1").arg(serverText()), true);
    });
    // Connected: only the relay's datagrams reach the socket, and its ICMP "port unreachable" tells
    // that nothing listens there.
    if (!m_socket->bind(0) || !m_socket->connectTo({address, m_server.port})) {
        fail(Failure::SocketFailed,
             QStringLiteral("no socket towards the relay %1: %2").arg(serverText(), m_socket->error()), true);
        // fail() has already closed the socket and set the state, so going on to Allocating would
        // undo both.
        return;
    }
    // With an empty key the first Allocate goes out without credentials, and the relay's 401
    // brings a realm and nonce that are current. Old ones could belong to another server.
    m_realm.clear();
    m_nonce.clear();
    m_key.clear();
    m_state = State::Allocating;
    issue(Kind::Allocate);
}

// Builds the bytes from the credentials held now. An id is passed in so that the caller can match
// the answer to it.
QByteArray TurnClient::request(Kind kind, const stun::TransactionId& id, const stun::Endpoint& peer,
                               quint16 channel) const
{
    // Indexed by the value of Kind, so the order must follow that enum. Release shares the Refresh
    // method: it is a refresh that asks for a lifetime of 0.
    static constexpr quint16 methods[] = {turn::kMethodAllocate, turn::kMethodRefresh, turn::kMethodRefresh,
                                          turn::kMethodCreatePermission, turn::kMethodChannelBind};
    stun::MessageBuilder builder(stun::messageType(methods[int(kind)], stun::MessageClass::Request), id);
    switch (kind) {
    case Kind::Allocate:
        builder.add(turn::attribute::kRequestedTransport, turn::udpTransportValue());
        // Without a requested lifetime the attribute is left out and the relay chooses.
        if (m_timing.requestedLifetime > 0)
            builder.add(turn::attribute::kLifetime, turn::lifetimeValue(m_timing.requestedLifetime));
        break;
    case Kind::Refresh:
        if (m_timing.requestedLifetime > 0)
            builder.add(turn::attribute::kLifetime, turn::lifetimeValue(m_timing.requestedLifetime));
        break;
    case Kind::Release:
        builder.add(turn::attribute::kLifetime, turn::lifetimeValue(0));
        break;
    case Kind::Permission:
        // A permission covers a peer's address whatever the port, hence the 0.
        builder.addXorAddress(turn::attribute::kXorPeerAddress, {peer.address, 0});
        break;
    case Kind::Channel:
        builder.add(turn::attribute::kChannelNumber, turn::channelNumberValue(channel));
        builder.addXorAddress(turn::attribute::kXorPeerAddress, peer);
        break;
    }
    // The integrity code covers the attributes before it, so the credentials are added first. The
    // fingerprint covers the integrity code too and must come last.
    if (!m_key.isEmpty()) {
        builder.add(stun::attribute::kUsername, m_server.user.toUtf8());
        builder.add(stun::attribute::kRealm, m_realm);
        builder.add(stun::attribute::kNonce, m_nonce);
        builder.addIntegrity(m_key);
    }
    builder.addFingerprint();
    return builder.bytes();
}

// Sends a request and records it. Without a socket it does nothing, and no signal follows.
void TurnClient::issue(Kind kind, const stun::Endpoint& peer, quint16 channel, int nonceRetries)
{
    if (!m_socket)
        return;
    Transaction transaction;
    transaction.id = stun::randomTransactionId();
    transaction.kind = kind;
    // The bytes are kept, so that each resend is the same request with the same id and an answer
    // to any of the copies fits.
    transaction.request = request(kind, transaction.id, peer, channel);
    // Noted per request, as the key may be set while an older request is still out. onDatagram()
    // and onError() judge the answer by what this request carried.
    transaction.authenticated = !m_key.isEmpty();
    transaction.started = std::chrono::steady_clock::now();
    transaction.nonceRetries = nonceRetries;
    transaction.peer = peer;
    transaction.channel = channel;
    // A full send buffer or a transient error is a lost datagram: the resends cover it.
    m_socket->send(transaction.request, relay());
    m_transactions.push_back(std::move(transaction));
    scheduleResends();
}

// One timer serves all transactions: it is set to the earliest moment at which one needs a resend
// or is given up.
void TurnClient::scheduleResends()
{
    if (m_transactions.empty()) {
        m_resendTimer.stop();
        return;
    }
    auto next = std::chrono::milliseconds::max();
    for (const Transaction& transaction : m_transactions) {
        // With resends at 200 and 600 ms and one of them done, the next is due at 600 ms from the
        // start; with both done, giveUp is what remains. The times count from the first sending,
        // not from the last resend.
        const auto due = transaction.resent < m_timing.resends.size() ? m_timing.resends[transaction.resent]
                                                                      : m_timing.giveUp;
        next = std::min(next, due - elapsedSince(transaction.started));
    }
    // A transaction that is overdue gives a negative wait, which a timer cannot take.
    m_resendTimer.start(std::max(next, 1ms));
}

void TurnClient::onResendTimer()
{
    // The timed-out ones are set aside first: onTimedOut() may clear m_transactions through
    // fail(), or a slot may add to it, and either would break the loop above.
    std::vector<Transaction> timedOut;
    for (auto it = m_transactions.begin(); it != m_transactions.end();) {
        const auto elapsed = elapsedSince(it->started);
        // After a blocked loop several resends may be due at once, and all are made up for here.
        while (it->resent < m_timing.resends.size() && m_timing.resends[it->resent] <= elapsed) {
            m_socket->send(it->request, relay());
            ++it->resent;
        }
        if (elapsed >= m_timing.giveUp) {
            timedOut.push_back(std::move(*it));
            it = m_transactions.erase(it);
        } else {
            ++it;
        }
    }
    scheduleResends();
    for (const Transaction& transaction : timedOut) {
        // A failure for an earlier transaction closed the socket, so the rest belong to an
        // allocation already given up.
        if (!m_socket)
            return;
        onTimedOut(transaction);
    }
}

void TurnClient::onTimedOut(const Transaction& transaction)
{
    const QString noAnswer = QStringLiteral("no answer from the relay %1").arg(serverText());
    switch (transaction.kind) {
    case Kind::Allocate:
        fail(Failure::NoAnswer, noAnswer, true);
        break;
    case Kind::Refresh:
        fail(Failure::NoAnswer, QStringLiteral("the relay %1 stopped answering").arg(serverText()), true);
        break;
    case Kind::Release:
        // No answer counts as released: the relay drops the allocation by itself when its lifetime
        // ends.
        finishRelease();
        break;
    case Kind::Permission:
        // Asked again at the next refresh; a relay gone for good is found by the allocation's.
        emit permissionFailed(transaction.peer.address, noAnswer);
        break;
    case Kind::Channel:
        // The channel stays in m_channels, unlike after a refusal, so refreshChannels() asks for
        // it again.
        emit channelFailed(transaction.peer.address, transaction.peer.port, noAnswer);
        break;
    }
}

void TurnClient::onDatagram(const QByteArray& datagram)
{
    // Channel data is no STUN message and has to be told apart before parsing.
    if (turn::isChannelData(datagram)) {
        const auto frame = turn::decodeChannelData(datagram);
        const auto channel = frame
                                 ? std::find_if(m_channels.cbegin(), m_channels.cend(),
                                                [&](const Channel& c) { return c.number == frame->channel; })
                                 : m_channels.cend();
        // The channel's ready flag is not asked for: the relay may use a binding before its answer
        // has arrived here.
        if (m_state != State::Allocated || channel == m_channels.cend()) {
            ++m_counters.dropped;
            return;
        }
        ++m_counters.receivedChannelData;
        emit received(frame->data, channel->peer.address, channel->peer.port);
        return;
    }
    const auto message = stun::parseMessage(datagram);
    if (!message || (message->fingerprint && !stun::fingerprintValid(*message))) {
        ++m_counters.dropped;
        return;
    }
    if (message->messageClass() == stun::MessageClass::Indication) {
        auto data = turn::readDataIndication(*message);
        // Only from peers asked for: the relay lets no other through.
        if (m_state != State::Allocated || !data || !findPermission(data->peer.address)) {
            ++m_counters.dropped;
            return;
        }
        ++m_counters.receivedIndications;
        emit received(data->data, data->peer.address, data->peer.port);
        return;
    }
    // The id picks the request. A second answer to a resent request finds its transaction gone and
    // is dropped.
    const auto it = std::find_if(m_transactions.begin(), m_transactions.end(),
                                 [&](const Transaction& t) { return t.id == message->id; });
    if (it == m_transactions.end() || message->messageClass() == stun::MessageClass::Request) {
        ++m_counters.dropped;
        return;
    }
    // An answer to a request with credentials counts only with the key's MESSAGE-INTEGRITY; an error
    // answer may come without one (a 401 or a 438 has none), but not with a wrong one.
    const bool integrityNeeded =
        it->authenticated &&
        (message->messageClass() == stun::MessageClass::Success || message->integrity.has_value());
    if (integrityNeeded && !stun::integrityValid(*message, m_key)) {
        ++m_counters.dropped;
        return;
    }
    // Taken out of the list before it is handled: onAnswer() may issue a request or close the
    // socket, and both change m_transactions.
    const Transaction transaction = std::move(*it);
    m_transactions.erase(it);
    scheduleResends();
    onAnswer(transaction, *message);
}

void TurnClient::onAnswer(const Transaction& transaction, const stun::Message& message)
{
    if (message.messageClass() == stun::MessageClass::Success)
        onSuccess(transaction, message);
    else
        onError(transaction, message);
}

void TurnClient::onSuccess(const Transaction& transaction, const stun::Message& message)
{
    switch (transaction.kind) {
    case Kind::Allocate:
        onAllocated(message);
        break;
    case Kind::Refresh:
        // An answer without a lifetime leaves the last one in force for the next refresh.
        if (const auto lifetime = turn::readAnswer(message).lifetime)
            m_lifetime = *lifetime;
        scheduleRefresh();
        break;
    case Kind::Release:
        finishRelease();
        break;
    case Kind::Permission:
        // The periodic refreshes succeed as well, so only the first success on an allocation is
        // signalled. The entry may be missing if the permission was forgotten while the request
        // was out.
        if (Permission* permission = findPermission(transaction.peer.address);
            permission && !permission->ready) {
            permission->ready = true;
            emit permissionReady(transaction.peer.address);
        }
        break;
    case Kind::Channel:
        if (Channel* channel = findChannel(transaction.peer); channel && !channel->ready) {
            channel->ready = true;
            emit channelReady(transaction.peer.address, transaction.peer.port);
        }
        break;
    }
}

void TurnClient::onAllocated(const stun::Message& message)
{
    const turn::Answer answer = turn::readAnswer(message);
    if (!answer.relayed) {
        fail(Failure::Refused, QStringLiteral("the relay %1 gave no relayed address").arg(serverText()),
             true);
        return;
    }
    m_relayed = *answer.relayed;
    m_mapped = answer.mapped.value_or(stun::Endpoint{});
    m_lifetime = answer.lifetime.value_or(kDefaultLifetime);
    // Must be set before the refreshes below, which do nothing in any other state.
    m_state = State::Allocated;
    // The next failure starts again from the shortest wait.
    m_retryDelay = m_timing.firstRetry;
    scheduleRefresh();
    m_permissionTimer.start(m_timing.permissionRefresh);
    m_channelTimer.start(m_timing.channelRefresh);
    // What was asked for before (a last allocation, or before this one was ready) is asked again.
    for (Permission& permission : m_permissions)
        permission.ready = false;
    // Until a channel is ready again, send() falls back to indications, since the new allocation
    // knows none of the old bindings.
    for (Channel& channel : m_channels)
        channel.ready = false;
    refreshPermissions();
    refreshChannels();
    emit allocated();
}

void TurnClient::onError(const Transaction& transaction, const stun::Message& message)
{
    const turn::Answer answer = turn::readAnswer(message);
    // 0 stands for an error answer without a code; it matches none of the cases below and ends as
    // a refusal.
    const int code = answer.error ? answer.error->code : 0;
    // The relay's realm and nonce: credentials from now on.
    if (code == turn::error::kUnauthenticated && !transaction.authenticated && answer.realm && answer.nonce) {
        m_realm = *answer.realm;
        m_nonce = *answer.nonce;
        m_key = stun::longTermKey(m_server.user, m_realm, m_server.password);
        // The new transaction is authenticated, so a second 401 does not come back here but is
        // reported as refused credentials.
        issue(transaction.kind, transaction.peer, transaction.channel);
        return;
    }
    if (code == turn::error::kStaleNonce && answer.nonce && transaction.nonceRetries < kMaxNonceRetries) {
        ++m_counters.staleNonces;
        m_nonce = *answer.nonce;
        // The key is made from the user name, realm and password, so a new nonce alone leaves it
        // valid and only a new realm calls for another.
        if (answer.realm && *answer.realm != m_realm) {
            m_realm = *answer.realm;
            m_key = stun::longTermKey(m_server.user, m_realm, m_server.password);
        }
        // The count travels with the new transaction; without it a relay that rejects each nonce
        // would keep this going for ever.
        issue(transaction.kind, transaction.peer, transaction.channel, transaction.nonceRetries + 1);
        return;
    }
    const QString why = code ? turn::errorText(code) : QStringLiteral("an error answer with no code");
    switch (transaction.kind) {
    case Kind::Allocate:
    case Kind::Refresh:
        if (transaction.authenticated &&
            (code == turn::error::kUnauthenticated || code == turn::error::kWrongCredentials)) {
            // The same credentials would be refused again, so no retry is planned and only start()
            // begins anew.
            fail(Failure::CredentialsRefused,
                 QStringLiteral("the relay %1 refuses the user name or password (%2)").arg(serverText(), why),
                 false);
        } else if (code == turn::error::kAllocationQuotaReached) {
            fail(Failure::QuotaReached,
                 QStringLiteral("the relay %1 has no allocation left for this user (%2)")
                     .arg(serverText(), why),
                 true);
        } else if (code == turn::error::kAllocationMismatch && transaction.kind == Kind::Refresh) {
            fail(Failure::AllocationLost,
                 QStringLiteral("the relay %1 lost the allocation (%2)").arg(serverText(), why), true);
        } else {
            // A relay short of room or in trouble may do better later; a request it refuses as such
            // would be refused again.
            const bool later = code == turn::error::kAllocationMismatch || code >= 500;
            // A 508 is tried again later, while a 400 or an answer without a code ends the client.
            // An Allocate answered with 437 is worth another try because the next one uses a new
            // local port.
            fail(Failure::Refused,
                 QStringLiteral("the relay %1 refused the allocation (%2)").arg(serverText(), why), later);
        }
        break;
    case Kind::Release:
        // 437: already gone.
        finishRelease();
        break;
    case Kind::Permission:
        // Dropped from the list, so that the refreshes stop asking for it; a later permit() for
        // the address starts afresh.
        forgetPermission(transaction.peer.address);
        emit permissionFailed(
            transaction.peer.address,
            QStringLiteral("the relay %1 refused the permission (%2)").arg(serverText(), why));
        break;
    case Kind::Channel:
        // Removing the entry frees its number and lets a later bindChannel() ask again.
        m_channels.erase(std::remove_if(m_channels.begin(), m_channels.end(),
                                        [&](const Channel& c) { return c.peer == transaction.peer; }),
                         m_channels.end());
        emit channelFailed(transaction.peer.address, transaction.peer.port,
                           QStringLiteral("the relay %1 refused the channel (%2)").arg(serverText(), why));
        break;
    }
}

void TurnClient::scheduleRefresh()
{
    m_refreshTimer.start(refreshDelay(m_lifetime));
}

// Keeps a refresh from doubling a request that is still being resent. Ports count only for
// channels, as permissions are held per address.
bool TurnClient::inFlight(Kind kind, const stun::Endpoint& peer) const
{
    return std::any_of(m_transactions.cbegin(), m_transactions.cend(), [&](const Transaction& t) {
        return t.kind == kind && (kind == Kind::Channel ? t.peer == peer : t.peer.address == peer.address);
    });
}

void TurnClient::refreshPermissions()
{
    if (m_state != State::Allocated)
        return;
    // Includes permissions that are not ready, so one whose request timed out gets another try
    // here.
    for (const Permission& permission : m_permissions) {
        if (!inFlight(Kind::Permission, {permission.address, 0}))
            issue(Kind::Permission, {permission.address, 0});
    }
}

void TurnClient::refreshChannels()
{
    if (m_state != State::Allocated)
        return;
    for (const Channel& channel : m_channels) {
        // Binding the same number to the same peer again renews the binding.
        if (!inFlight(Kind::Channel, channel.peer))
            issue(Kind::Channel, channel.peer, channel.number);
    }
}

// isEqual() is tolerant by default: an IPv4 address also matches its IPv6-mapped form, which a
// dual-stack socket may report.
TurnClient::Permission* TurnClient::findPermission(const QHostAddress& address)
{
    const auto it = std::find_if(m_permissions.begin(), m_permissions.end(),
                                 [&](const Permission& p) { return p.address.isEqual(address); });
    return it == m_permissions.end() ? nullptr : &*it;
}

TurnClient::Channel* TurnClient::findChannel(const stun::Endpoint& peer)
{
    const auto it = std::find_if(m_channels.begin(), m_channels.end(), [&](const Channel& c) {
        return c.peer.address.isEqual(peer.address) && c.peer.port == peer.port;
    });
    return it == m_channels.end() ? nullptr : &*it;
}

// True means that the peer is on the list, not that the relay has agreed; permissionReady() tells
// that. Before the allocation the peer is only noted, and onAllocated() asks for it. False means
// the list is full and nothing was asked.
bool TurnClient::permit(const QHostAddress& peer)
{
    if (findPermission(peer))
        return true;
    if (int(m_permissions.size()) >= kMaxPermissions)
        return false;
    m_permissions.push_back({peer, false});
    if (m_state == State::Allocated)
        issue(Kind::Permission, {peer, 0});
    return true;
}

void TurnClient::forgetPermission(const QHostAddress& peer)
{
    // The relay lets the permission run out (300 s).
    m_permissions.erase(std::remove_if(m_permissions.begin(), m_permissions.end(),
                                       [&](const Permission& p) { return p.address.isEqual(peer); }),
                        m_permissions.end());
}

// As with permit(), true only says that the channel is listed, and channelReady() tells when it
// can be used.
bool TurnClient::bindChannel(const stun::Endpoint& peer)
{
    if (findChannel(peer))
        return true;
    if (int(m_channels.size()) >= kMaxChannels)
        return false;
    // The lowest number no channel of this client has.
    quint16 number = turn::kFirstChannel;
    // With the first and third numbers taken, the second is chosen. The search ends because the
    // list is bounded by kMaxChannels.
    while (std::any_of(m_channels.cbegin(), m_channels.cend(),
                       [&](const Channel& c) { return c.number == number; }))
        ++number;
    m_channels.push_back({peer, number, false});
    // A channel brings its peer's permission; asking for it too keeps the permission after a rebind fails.
    permit(peer.address);
    if (m_state == State::Allocated)
        issue(Kind::Channel, peer, number);
    return true;
}

// False when there is no allocation or the peer was never permitted; otherwise the socket's own
// result. True does not mean that the peer got the data.
bool TurnClient::send(const QByteArray& data, const stun::Endpoint& peer)
{
    if (m_state != State::Allocated || !m_socket)
        return false;
    // A ready channel is preferred because its frames carry a much smaller header than a Send
    // indication.
    if (const Channel* channel = findChannel(peer); channel && channel->ready) {
        ++m_counters.sentChannelData;
        return m_socket->send(turn::encodeChannelData(channel->number, data), relay());
    }
    // Being listed is enough, even when the relay has not confirmed yet; it may discard what comes
    // before the permission is in place.
    if (!findPermission(peer.address))
        return false;
    ++m_counters.sentIndications;
    return m_socket->send(turn::encodeSendIndication(stun::randomTransactionId(), peer, data), relay());
}

void TurnClient::release()
{
    if (m_state == State::Allocated && m_socket) {
        m_state = State::Releasing;
        for (QTimer* timer : {&m_refreshTimer, &m_permissionTimer, &m_channelTimer, &m_retryTimer})
            timer->stop();
        // Older requests are forgotten, so that neither their timeouts nor their late answers can
        // disturb the release.
        m_transactions.clear();
        // An answer, an error answer or the time limit each lead to finishRelease().
        issue(Kind::Release);
        return;
    }
    if (m_state == State::Releasing)
        return;
    // An Allocate under way may have been granted, its answer not here yet: a relay that holds no
    // allocation for the port answers 437, which nobody waits for.
    if (m_state == State::Allocating)
        releaseAtOnce();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    m_retryTimer.stop();
    closeSocket();
    m_state = State::Released;
    // Signalled from the loop, so that released() does not arrive inside the caller's own
    // release() call.
    host::callLater(this, [this] { emit released(); });
}

// Sent once and not recorded as a transaction: there is no resend, and an answer is dropped as
// unknown.
void TurnClient::releaseAtOnce()
{
    if (m_socket && !m_key.isEmpty())
        m_socket->send(request(Kind::Release, stun::randomTransactionId(), {}, 0), relay());
}

void TurnClient::finishRelease()
{
    closeSocket();
    m_state = State::Released;
    emit released();
}

// The signal comes last, when the socket, the state and the retry are settled, so a slot may call
// release() and stop the planned retry.
void TurnClient::fail(Failure failure, const QString& text, bool tryAgain)
{
    closeSocket();
    m_state = tryAgain ? State::Waiting : State::Ended;
    if (tryAgain) {
        m_retryTimer.start(m_retryDelay);
        // The wait doubles from one failure to the next up to longestRetry: a first wait of 2 s is
        // followed by 4 s, then 8 s.
        m_retryDelay = std::min(m_retryDelay * 2, m_timing.longestRetry);
    }
    emit failed(failure, text, tryAgain);
}

// Leaves m_retryTimer and m_state alone, as these are the caller's to set. Calling it without a
// socket still stops the timers and clears the transactions.
void TurnClient::closeSocket()
{
    for (QTimer* timer :
         {&m_resendTimer, &m_refreshTimer, &m_permissionTimer, &m_channelTimer, &m_lookupTimer})
        timer->stop();
    m_transactions.clear();
    if (!m_socket)
        return;
    // It may be the one whose signal runs now: deleted from the loop, and telling nobody until then;
    // what waits to go (a release) goes now.
    ++m_socketNumber;
    // Cuts the refused() signal, which would otherwise fail an allocation that has already moved
    // on to another socket.
    m_socket->disconnect(this);
    m_socket->flush();
    m_socket.release()->deleteLater();
}

} // namespace brindock::link
