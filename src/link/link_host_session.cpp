#include "link/link_host_session.h"

#include "base/dispatch.h"
#include "base/error.h"
#include "base/escaped_text.h"
#include "link/candidate_gathering.h"
#include "link/connectivity_checker.h"
#include "link/host_identity.h"
#include "link/link_port_mapping.h"
#include "link/link_session_parts.h"
#include "link/link_socket.h"
#include "link/link_stream_bridge.h"
#include "link/meeting_point.h"
#include "link/meeting_seal.h"
#include "link/packet_kind.h"
#include "link/quic_connection.h"
#include "link/quic_server.h"
#include "link/quic_settings.h"
#include "link/turn_client.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>
#include <algorithm>

namespace brindock::link
{

namespace
{

std::optional<QByteArray> sealed(const CodeKeys& keys, const QByteArray& topic, const MeetingMessage& message)
{
    const std::optional<QByteArray> bytes = encodeMeetingMessage(message);
    return bytes ? sealMessage(keys.sealKey, topic, *bytes) : std::nullopt;
}

// The label of the QUIC paths through the relay: their packets go out as the allocation's.
constexpr quint32 kRelayPathLabel = 1;

// Whether the QUIC path is the one the pair stands for: the same remote endpoint, and both through
// the relay or both not (a joiner whose NAT keeps its port has the same endpoint on both).
bool pairIsPath(const CandidatePair& pair, const PathId& path)
{
    return pair.remote.address == path.remoteAddress && pair.remote.port == path.remotePort &&
           (pair.local.kind == Candidate::Kind::Relayed) == (path.label == kRelayPathLabel);
}

QString endpointText(const QHostAddress& address, quint16 port)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol
               ? QStringLiteral("[%1]:%2").arg(address.toString()).arg(port)
               : QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

} // namespace

LinkHostSession::LinkHostSession(const JoinCode& code, LinkHostSettings settings, QObject* parent)
    : QObject(parent), m_code(code), m_settings(std::move(settings)), m_keys(deriveCodeKeys(code)),
      m_sessionId(makeRandomId())
{
    using brindock::bind;
    m_identity = std::make_unique<HostIdentity>();
    m_socket = std::make_unique<LinkSocket>(nullptr);
    if (!m_socket->bind(0))
        throw brindock::Error(QStringLiteral("The link's UDP socket cannot be opened: ") + m_socket->error());
    m_server = std::make_unique<QuicServer>(
        *m_identity, m_keys.proofKey,
        [this](const QByteArray& bytes, const PathId& to) { sendPacket(bytes, to); });
    bind(m_server.get(), &QuicServer::connectionReady, this,
         [this](QuicConnection* connection) { onConnectionReady(connection); });
    m_socket->setPacketHandler([this](const QByteArray& bytes, const LinkSocket::Endpoint& from) {
        m_server->receivePacket(
            bytes, PathId{0, localSide(from.address), m_socket->port(), from.address, from.port});
    });

    m_meeting = startMeetingPoint(
        m_settings.meet, m_keys.offerTopic, this,
        [this](const QByteArray& topic, const QByteArray& payload) { onMeetingMessage(topic, payload); },
        [this](const QString& line, const QString&) { say(line); });
    bind(m_meeting.get(), &MeetingPoint::stopped, this, [this] { emit stopped(); });

    m_gatherer = std::make_unique<CandidateGatherer>(m_socket.get(), nullptr);
    bind(m_gatherer.get(), &CandidateGatherer::gathered, this, [this] { onGathered(); });
    m_gatherer->gather(m_settings.stun.host, m_settings.stun.port);
    m_portMapping = std::make_unique<LinkPortMapping>(m_socket->port(), LinkPortMapping::Settings{}, nullptr);
    bind(m_portMapping.get(), &LinkPortMapping::lineAdded, this, [this](const QString& line) { say(line); });
    // A mapping that comes after the announcement goes into the next answers, and the announcement.
    bind(m_portMapping.get(), &LinkPortMapping::candidateChanged, this, [this] {
        if (!m_gathered || m_stopping)
            return;
        updateCandidates();
        announce();
    });
    m_portMapping->start();
    bind(&m_lostSweep, &QTimer::timeout, this, [this] { endLostLinks(); });
    if (m_settings.turn)
        startRelay();
}

LinkHostSession::~LinkHostSession()
{
    for (LinkStreamBridge* bridge : findChildren<LinkStreamBridge*>())
        delete bridge;
    m_links.clear();
    m_checks.clear();
    m_server.reset();
    m_gatherer.reset();
    // What the router mapped goes, if stop() has not removed it (a bounded wait for the answer).
    m_portMapping->disconnect(this);
    m_portMapping.reset();
    // Its destructor gives the allocation back if stop() did not.
    m_turn.reset();
}

void LinkHostSession::startRelay()
{
    using brindock::bind;
    m_turn = std::make_unique<TurnClient>(nullptr);
    bind(m_turn.get(), &TurnClient::allocated, this, [this] { onRelayAllocated(); });
    bind(m_turn.get(), &TurnClient::failed, this,
         [this](TurnClient::Failure, const QString& text, bool tryingAgain) {
             onRelayFailed(text, tryingAgain);
         });
    bind(m_turn.get(), &TurnClient::received, this,
         [this](const QByteArray& bytes, const QHostAddress& peer, quint16 port) {
             onRelayDatagram(bytes, peer, port);
         });
    const TurnServer& turn = *m_settings.turn;
    m_relayText = QStringLiteral("asking %1 for a relayed address").arg(turn.toString());
    m_turn->start({turn.host, turn.port, turn.user, turn.password});
}

void LinkHostSession::onRelayAllocated()
{
    const host::stun::Endpoint relayed = m_turn->relayedAddress();
    setRelayCandidate(Candidate{relayed.address, relayed.port, Candidate::Kind::Relayed,
                                candidatePriority(Candidate::Kind::Relayed, 65535)});
    m_relayText = QStringLiteral("relayed address %1 at %2")
                      .arg(endpointText(relayed.address, relayed.port), m_settings.turn->toString());
    say(QStringLiteral("The relay %1 gives this host the relayed address %2: joiners that no direct path "
                       "reaches come through it.")
            .arg(m_settings.turn->toString(), endpointText(relayed.address, relayed.port)));
    // The permissions of the joiners there already, on the new allocation.
    updatePermissions();
    emit relayChanged();
}

void LinkHostSession::onRelayFailed(const QString& text, bool tryingAgain)
{
    // Whatever went through the old allocation has no way now; new joiners get no relayed address
    // until the next one.
    setRelayCandidate(std::nullopt);
    const QString now = tryingAgain ? QStringLiteral("not working: %1; tried again later").arg(text)
                                    : QStringLiteral("not working: %1").arg(text);
    // Each try of a relay that stays away fails alike: told once, not at every try.
    if (now == m_relayText)
        return;
    m_relayText = now;
    say(QStringLiteral("The relay is not working: %1. %2")
            .arg(text, tryingAgain ? QStringLiteral("It is tried again later; hosting goes on without it.")
                                   : QStringLiteral("Hosting goes on without it: check --turn.")));
    emit relayChanged();
}

void LinkHostSession::setRelayCandidate(const std::optional<Candidate>& relayed)
{
    if (m_relayCandidate == relayed)
        return;
    if (m_relayCandidate)
        m_candidates.removeAll(*m_relayCandidate);
    m_relayCandidate = relayed;
    if (!relayed)
        return;
    m_candidates.append(*relayed);
    // Joiners under way pair it with what the relay reaches of theirs; later ones find it in the answer.
    for (const std::unique_ptr<Check>& check : m_checks)
        if (!check->pair)
            check->checker->addLocalCandidates({*relayed});
}

HostRelay LinkHostSession::relayState() const
{
    if (!m_turn)
        return HostRelay::NotNamed;
    return m_relayCandidate ? HostRelay::Allocated : HostRelay::Failing;
}

void LinkHostSession::updatePermissions()
{
    if (!m_turn)
        return;
    QList<QHostAddress> wanted;
    for (const std::unique_ptr<Check>& check : m_checks)
        for (const QHostAddress& peer : check->relayPeers)
            if (!wanted.contains(peer))
                wanted.append(peer);
    for (const QHostAddress& peer : std::as_const(m_permitted))
        if (!wanted.contains(peer))
            m_turn->forgetPermission(peer);
    m_permitted.clear();
    for (const QHostAddress& peer : std::as_const(wanted))
        if (m_turn->permit(peer))
            m_permitted.append(peer);
}

void LinkHostSession::onRelayDatagram(const QByteArray& bytes, const QHostAddress& peer, quint16 port)
{
    switch (packetKind(bytes)) {
    case PacketKind::Stun:
        // The checker of the joiner it is for takes it; the others leave it.
        for (const std::unique_ptr<Check>& check : m_checks)
            if (check->checker->receiveFromRelay(bytes, {peer, port}))
                return;
        return;
    case PacketKind::Quic:
        if (m_relayCandidate)
            m_server->receivePacket(bytes, PathId{kRelayPathLabel, m_relayCandidate->address,
                                                  m_relayCandidate->port, peer, port});
        return;
    case PacketKind::Unknown:
        return;
    }
}

void LinkHostSession::sendPacket(const QByteArray& bytes, const PathId& to)
{
    if (to.label == kRelayPathLabel) {
        if (m_turn)
            m_turn->send(bytes, {to.remoteAddress, to.remotePort});
        return;
    }
    m_socket->send(bytes, {to.remoteAddress, to.remotePort});
}

QHostAddress LinkHostSession::localSide(const QHostAddress& remote) const
{
    for (const Candidate& candidate : m_candidates)
        if (candidate.kind == Candidate::Kind::Host && candidate.address.protocol() == remote.protocol())
            return candidate.address;
    return anyAddressLike(remote);
}

void LinkHostSession::updateCandidates()
{
    m_candidates =
        withMappedCandidate(m_gatherer->candidates(), m_portMapping->candidate(), kMaxCandidates - 1);
    if (m_relayCandidate)
        m_candidates.append(*m_relayCandidate);
}

void LinkHostSession::onGathered()
{
    m_gathered = true;
    updateCandidates();
    if (!m_gatherer->stunError().isEmpty())
        say(QStringLiteral("The link's public address is not known: ") + m_gatherer->stunError());
    announce();
}

void LinkHostSession::announce()
{
    if (m_stopping)
        return;
    HostAnnouncement announcement;
    announcement.fingerprint = m_identity->fingerprint();
    announcement.hostSessionId = m_sessionId;
    announcement.candidates = m_candidates;
    if (const auto bytes = sealed(m_keys, m_keys.hostTopic, announcement))
        m_meeting->setRetained(m_keys.hostTopic, *bytes);
    say(QStringLiteral("The link waits for joiners at the meeting point %1:%2 with %3 candidate address(es).")
            .arg(m_settings.meet.host)
            .arg(m_settings.meet.port)
            .arg(m_candidates.size()));
}

void LinkHostSession::onMeetingMessage(const QByteArray& topic, const QByteArray& payload)
{
    if (topic != m_keys.offerTopic || m_stopping)
        return;
    const std::optional<QByteArray> opened = openMessage(m_keys.sealKey, topic, payload);
    if (!opened)
        return;
    const std::optional<MeetingMessage> message = decodeMeetingMessage(*opened);
    if (!message)
        return;
    if (const auto* offer = std::get_if<JoinerOffer>(&*message))
        onOffer(*offer);
}

void LinkHostSession::onOffer(const JoinerOffer& offer)
{
    // Meant for this hosting, recent, and new: an offer of an earlier hosting or one replayed gets no
    // answer.
    const qint64 age = QDateTime::currentMSecsSinceEpoch() - qint64(offer.sentAtMs);
    if (offer.hostSessionId != m_sessionId || age > kOfferMaxAgeMs || age < -kOfferMaxAgeMs ||
        m_seenOffers.contains(offer.joinerId))
        return;
    if (m_seenOffers.size() >= kRememberedOffers)
        m_seenOffers.clear(); // their hosting session id still holds them to this hosting
    m_seenOffers.insert(offer.joinerId);
    dropStaleChecks();
    if (int(m_checks.size()) >= kMaxChecksAtOnce || int(m_links.size()) >= QuicSettings{}.maxConnections)
        return;

    auto check = std::make_unique<Check>();
    check->joinerId = offer.joinerId;
    check->since.start();
    // Each side's own password (sealed in the offer and the answer): the checks of two joiners on the
    // one socket never take each other's answers.
    const CheckCredentials mine = makeCheckCredentials();
    check->checker = std::make_unique<ConnectivityChecker>(
        m_socket.get(), ConnectivityChecker::Role::Controlled,
        check::Credentials{mine.ufrag, offer.credentials.ufrag, mine.password, offer.credentials.password},
        nullptr);
    Check* raw = check.get();
    brindock::bind(raw->checker.get(), &ConnectivityChecker::pathChosen, this,
                   [this, raw](const CandidatePair& pair) {
                       onPairChosen(*raw, pair);
                       if (raw->lostFor.isValid() && isLinked(raw)) {
                           say(QStringLiteral("A joiner's path is back: %1").arg(pathDescription(pair)));
                           emit joinersChanged();
                       }
                       raw->lostFor.invalidate();
                   });
    brindock::bind(raw->checker.get(), &ConnectivityChecker::pathLost, this,
                   [this, raw] { onPathLost(*raw); });
    brindock::bind(raw->checker.get(), &ConnectivityChecker::noPath, this, [raw] {
        if (raw->lostFor.isValid())
            raw->checker->checkAgain(); // the joiner looks for as long
    });
    if (m_turn) {
        raw->checker->setRelay([this](const QByteArray& datagram, const host::stun::Endpoint& peer) {
            return m_turn && m_turn->send(datagram, peer);
        });
        for (const Candidate& c : offer.candidates)
            if (reachableThroughRelay(c) && !raw->relayPeers.contains(c.address))
                raw->relayPeers.append(c.address);
    }
    raw->checker->addLocalCandidates(m_candidates);
    raw->checker->addRemoteCandidates(offer.candidates);
    raw->checker->start();
    m_checks.push_back(std::move(check));
    updatePermissions();

    HostAnswer answer;
    answer.joinerId = offer.joinerId;
    answer.candidates = m_candidates;
    answer.credentials = mine;
    answer.relay = relayState();
    const QByteArray topic = joinerTopic(m_keys, offer.joinerId);
    if (const auto bytes = sealed(m_keys, topic, answer))
        m_meeting->publish(topic, *bytes);
    say(QStringLiteral("A joiner offers %1 candidate address(es): checking the paths to it...")
            .arg(offer.candidates.size()));
}

void LinkHostSession::dropStaleChecks()
{
    // A check whose joiner is not linked after long has done its work (it found nothing, or its
    // joiner never came); the checker of a linked joiner stays (it keeps the binding alive) until
    // the link ends.
    std::erase_if(m_checks, [this](const std::unique_ptr<Check>& check) {
        return !isLinked(check.get()) && check->since.elapsed() > kCheckGiveUpMs;
    });
    updatePermissions();
}

void LinkHostSession::onPairChosen(Check& check, const CandidatePair& pair)
{
    // The joiner's link says the pair once its QUIC packets take it (pathChanged).
    check.pair = pair;
    // The joiner may open its link before this side has chosen the pair (its nomination comes a
    // moment later): the link takes its checks now, so that they end with it.
    for (const std::unique_ptr<Link>& link : m_links)
        if (!link->check && link->connection && pairIsPath(pair, link->connection->currentPath())) {
            link->check = &check;
            link->pair = pair;
        }
    // The relay passes the pair's packets as ChannelData, four bytes of header instead of 36.
    if (pair.local.kind == Candidate::Kind::Relayed && m_turn)
        m_turn->bindChannel({pair.remote.address, pair.remote.port});
}

void LinkHostSession::onConnectionReady(QuicConnection* connection)
{
    if (m_stopping) {
        connection->close();
        return;
    }
    auto link = std::make_unique<Link>();
    link->connection = connection;
    link->since.start();
    const PathId path = connection->currentPath();
    for (const std::unique_ptr<Check>& check : m_checks)
        if (check->pair && pairIsPath(*check->pair, path)) {
            link->pair = check->pair;
            link->check = check.get();
        }
    // The joiner's searches go to the host's game from a port of their own, so that the game's
    // answers come back to this joiner alone.
    link->game = std::make_unique<QUdpSocket>();
    link->game->bind(m_settings.gameAddress.isLoopback() ? m_settings.gameAddress
                                                         : QHostAddress(QHostAddress::AnyIPv4),
                     0);
    Link* raw = link.get();
    using brindock::bind;
    bind(raw->game.get(), &QUdpSocket::readyRead, this, [this, raw] {
        while (raw->game->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = raw->game->receiveDatagram(kMaxDatagramSize + 1);
            // Only the host's game answers there.
            if (datagram.senderPort() == m_settings.gamePort && raw->connection)
                raw->connection->sendDatagram(datagram.data());
        }
    });
    bind(connection, &QuicConnection::datagramReceived, this, [this, raw](const QByteArray& bytes) {
        raw->game->writeDatagram(bytes, m_settings.gameAddress, m_settings.gamePort);
    });
    bind(connection, &QuicConnection::streamOpened, this,
         [this, raw](qint64 stream) { onStreamOpened(*raw, stream); });
    bind(connection, &QuicConnection::pathChanged, this, [this, raw](const PathId& now) {
        // The joiner moved the link (a direct pair found after the relayed one): this side's packets
        // follow it, and the joiner's line says the path they take.
        raw->pair.reset();
        for (const std::unique_ptr<Check>& check : m_checks)
            if (raw->check && check->joinerId == raw->check->joinerId && check->pair &&
                pairIsPath(*check->pair, now))
                raw->pair = check->pair;
        say(QStringLiteral("A joiner's link moves to %1.")
                .arg(raw->pair ? pathDescription(*raw->pair) : now.toString()));
        emit joinersChanged();
    });
    bind(connection, &QuicConnection::closed, this, [this, connection](const QString& reason) {
        say(QStringLiteral("A joiner's link has ended (%1).").arg(brindock::escapeControls(reason)));
        forgetLink(connection);
    });
    say(QStringLiteral("A joiner is linked (%1): it holds the code.")
            .arg(link->pair ? pathDescription(*link->pair) : path.toString()));
    m_links.push_back(std::move(link));
    emit joinersChanged();
}

void LinkHostSession::onStreamOpened(Link& link, qint64 stream)
{
    auto* socket = new QTcpSocket();
    socket->connectToHost(m_settings.gameAddress, m_settings.gamePort);
    auto* bridge = new LinkStreamBridge(link.connection, stream, socket, this);
    brindock::bind(bridge, &LinkStreamBridge::finished, this, [bridge] { bridge->deleteLater(); });
}

void LinkHostSession::forgetLink(QuicConnection* connection)
{
    // The link's checks go with it: a host that sees many joiners come and go keeps only the live ones.
    QSet<Check*> ended;
    std::erase_if(m_links, [&](const std::unique_ptr<Link>& link) {
        const bool gone = !link->connection || link->connection == connection;
        if (gone)
            ended.insert(link->check);
        return gone;
    });
    std::erase_if(m_checks, [&](const std::unique_ptr<Check>& check) { return ended.contains(check.get()); });
    // Its permissions on the relay end with it too.
    updatePermissions();
    emit joinersChanged();
}

bool LinkHostSession::isLinked(const Check* check) const
{
    return std::any_of(m_links.cbegin(), m_links.cend(),
                       [check](const std::unique_ptr<Link>& link) { return link->check == check; });
}

void LinkHostSession::onPathLost(Check& check)
{
    if (!check.lostFor.isValid())
        check.lostFor.start();
    if (isLinked(&check))
        say(QStringLiteral("A joiner's path is lost: waiting %1 s for it to come back...")
                .arg(m_settings.pathLostLimitMs / 1000));
    if (!m_lostSweep.isActive())
        m_lostSweep.start(250);
    emit joinersChanged();
}

void LinkHostSession::endLostLinks()
{
    std::vector<QPointer<QuicConnection>> ending;
    bool anyLost = false;
    for (const std::unique_ptr<Link>& link : m_links) {
        if (!link->check || !link->check->lostFor.isValid())
            continue;
        if (link->check->lostFor.elapsed() >= m_settings.pathLostLimitMs)
            ending.push_back(link->connection);
        else
            anyLost = true;
    }
    if (!anyLost)
        m_lostSweep.stop();
    for (const QPointer<QuicConnection>& connection : ending) {
        if (!connection)
            continue;
        say(QStringLiteral("A joiner's path did not come back within %1 s: its link ends.")
                .arg(m_settings.pathLostLimitMs / 1000));
        // Its closed() ends the game's connections of it and forgets the link.
        connection->close();
    }
}

QString joinerText(const LinkJoiner& joiner)
{
    return QStringLiteral("%1, for %2 s").arg(joiner.path).arg(joiner.secondsThere);
}

QList<LinkJoiner> LinkHostSession::joiners() const
{
    QList<LinkJoiner> list;
    for (const std::unique_ptr<Link>& link : m_links) {
        if (!link->connection)
            continue;
        LinkJoiner joiner;
        const std::optional<CandidatePair>& pair = link->check ? link->check->pair : link->pair;
        joiner.path = pair ? pathDescription(*pair) : link->connection->currentPath().toString();
        if (link->check && link->check->lostFor.isValid())
            joiner.path = QStringLiteral("searching again: the path was lost %1 s ago")
                              .arg(link->check->lostFor.elapsed() / 1000);
        joiner.relayed = pair && pair->relayed();
        joiner.secondsThere = link->since.elapsed() / 1000;
        list.append(joiner);
    }
    return list;
}

void LinkHostSession::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_server->closeAll();
    m_portMapping->stop();
    if (m_turn)
        m_turn->release();
    m_meeting->clearRetained(m_keys.hostTopic);
    m_meeting->stop();
}

void LinkHostSession::say(const QString& line)
{
    emit lineAdded(line);
}

} // namespace brindock::link
