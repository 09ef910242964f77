/*
 * Collects the addresses at which a socket may be reached: those of the running interfaces at
 * once, then the one a STUN server reports. gather() fills in the host candidates and leads to
 * ask(), after a name lookup if need be; send() repeats the request on m_timer, and onStun() picks
 * out the answer. m_giveUp bounds the lookup and then the wait for an answer. Success, refusal and
 * timeout alike end in finish(), which m_done lets through once per gather().
 */
#include "link/candidate_gathering.h"

#include "base/dispatch.h"
#include "host/call_later.h"
#include "link/link_socket.h"

#include <QNetworkInterface>

namespace brindock::link
{

bool usableHostAddress(const QHostAddress& address)
{
    if (address.isNull() || address.isLoopback() || address.isLinkLocal() || address.isMulticast())
        return false;
    if (address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6)
        return false;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool isV4 = false;
        address.toIPv4Address(&isV4);
        if (isV4)
            return false;
        // fec0::/10, site-local: deprecated, never reachable beyond a site.
        if (address.isSiteLocal())
            return false;
    }
    return true;
}

QList<Candidate> hostCandidates(const QList<QHostAddress>& addresses, quint16 port)
{
    QList<Candidate> candidates;
    for (const bool v6 : {true, false}) {
        // Within a family the first address is the most preferred; IPv6 ranks above every IPv4.
        quint16 preference = v6 ? 65535 : 32767;
        for (const QHostAddress& raw : addresses) {
            QHostAddress address = raw;
            // The candidate is kept without a scope id, which means something only on this
            // machine.
            address.setScopeId({});
            if (!usableHostAddress(address) || (address.protocol() == QAbstractSocket::IPv6Protocol) != v6)
                continue;
            const bool seen = std::any_of(candidates.cbegin(), candidates.cend(),
                                          [&](const Candidate& c) { return c.address == address; });
            if (seen)
                continue;
            candidates.append(
                {address, port, Candidate::Kind::Host, candidatePriority(Candidate::Kind::Host, preference)});
            // Only accepted addresses use up a value: three IPv4 ones get 32767, 32766 and 32765.
            // The floor of 1 keeps a very long list from wrapping round.
            if (preference > 1)
                --preference;
        }
    }
    return candidates;
}

QList<QHostAddress> interfaceAddresses()
{
    QList<QHostAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            addresses.append(entry.ip());
    }
    return addresses;
}

CandidateGatherer::CandidateGatherer(LinkSocket* socket, QObject* parent) : QObject(parent), m_socket(socket)
{
    m_timer.setSingleShot(true);
    m_giveUp.setSingleShot(true);
    brindock::bind(&m_timer, &QTimer::timeout, this, [this] { send(); });
    // m_giveUp runs for the lookup first and for the answer later; m_asking tells which of the two
    // ran out of time.
    brindock::bind(&m_giveUp, &QTimer::timeout, this, [this] {
        finish(m_asking ? QStringLiteral("the STUN server %1 does not answer").arg(m_host)
                        : QStringLiteral("%1 not found: the name lookup took too long").arg(m_host));
    });
    // The socket is the caller's and lives at least as long as this, which removes its handler as it goes.
    m_stunHandler =
        m_socket->addStunHandler([this](const host::stun::Message& message,
                                        const host::stun::Endpoint& from) { return onStun(message, from); });
}

CandidateGatherer::~CandidateGatherer()
{
    m_socket->removeStunHandler(m_stunHandler);
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
}

void CandidateGatherer::gather(const QString& stunHost, quint16 stunPort)
{
    // The port is read once here, so the socket needs its final port before gather() is called.
    m_candidates = hostCandidates(interfaceAddresses(), m_socket->port());
    m_stunError.clear();
    m_done = false;
    m_host = stunHost;
    m_server.port = stunPort;
    if (stunHost.isEmpty()) {
        host::callLater(this, [this] { finish(QStringLiteral("no STUN server is set")); });
        return;
    }
    const QHostAddress literal(stunHost);
    if (!literal.isNull()) {
        // A literal address skips the lookup and may be IPv6, while a looked-up name is used only
        // through its IPv4 addresses.
        host::callLater(this, [this, literal] { ask(literal); });
        return;
    }
    m_giveUp.start(m_timing.nameLookupLimit);
    // The slot by name: a functor's slot object outlives an unanswered lookup.
    m_lookupId = QHostInfo::lookupHost(stunHost, this, SLOT(onLookedUp(QHostInfo)));
}

void CandidateGatherer::onLookedUp(const QHostInfo& info)
{
    brindock::dispatch([&] {
        // An answer that comes after finish(), or belongs to another lookup than the current one,
        // is dropped.
        if (m_done || info.lookupId() != m_lookupId)
            return;
        m_lookupId = -1;
        m_giveUp.stop();
        const QList<QHostAddress> found = info.addresses();
        const auto v4 = std::find_if(found.cbegin(), found.cend(), [](const QHostAddress& a) {
            return a.protocol() == QAbstractSocket::IPv4Protocol;
        });
        if (v4 == found.cend()) {
            finish(QStringLiteral("%1 not found").arg(m_host));
            return;
        }
        ask(*v4);
    });
}

void CandidateGatherer::ask(const QHostAddress& server)
{
    m_server.address = server;
    // One id serves the first request and its resends, so an answer to any of them matches in
    // onStun().
    m_id = host::stun::randomTransactionId();
    m_asking = true;
    m_sent = 0;
    // Restarted, so the time spent on the name lookup does not count against the answer.
    m_giveUp.start(m_timing.giveUp);
    send();
}

void CandidateGatherer::send()
{
    m_socket->send(host::stun::encodeBindingRequest(m_id), m_server);
    if (m_sent < m_timing.resends.size()) {
        // The resends are times since the first request, but the timer wants gaps: 250, 750 and
        // 1750 ms become waits of 250, 500 and 1000 ms. After the last one only m_giveUp is left
        // running.
        const auto previous = m_sent == 0 ? std::chrono::milliseconds(0) : m_timing.resends[m_sent - 1];
        m_timer.start(m_timing.resends[m_sent] - previous);
        ++m_sent;
    }
}

bool CandidateGatherer::onStun(const host::stun::Message& message, const host::stun::Endpoint& from)
{
    // True is returned only for a message that settles this request. A wrong id or sender leaves
    // the search running until m_giveUp.
    if (m_done || !m_asking || message.id != m_id || from != m_server)
        return false;
    const std::optional<host::stun::BindingAnswer> answer =
        host::stun::decodeBindingAnswer(message.bytes, m_id);
    if (!answer)
        return false;
    // A refusal ends the search at once, without further resends; the host candidates stay in the
    // list.
    if (!answer->success || answer->address.isNull()) {
        finish(QStringLiteral("the STUN server %1 refused the request").arg(m_host));
        return true;
    }
    const Candidate reflexive{plainAddress(answer->address), answer->port, Candidate::Kind::ServerReflexive,
                              candidatePriority(Candidate::Kind::ServerReflexive, 65535)};
    // Public addresses are host candidates already: the same address and port is no other candidate.
    const bool known = std::any_of(m_candidates.cbegin(), m_candidates.cend(), [&](const Candidate& c) {
        return c.address == reflexive.address && c.port == reflexive.port;
    });
    if (!known)
        m_candidates.append(reflexive);
    finish({});
    return true;
}

void CandidateGatherer::finish(const QString& error)
{
    if (m_done)
        return;
    m_done = true;
    m_asking = false;
    m_timer.stop();
    m_giveUp.stop();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    // Stored before the signal, so that a slot on gathered() can read stunError().
    m_stunError = error;
    emit gathered(m_candidates);
}

} // namespace brindock::link
