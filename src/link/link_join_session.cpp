/*
 * Joins a host by code and carries the game's traffic to it over one QUIC connection. Local UDP
 * and TCP endpoints take the game's side: searches leave as QUIC datagrams, and each accepted TCP
 * connection gets a stream through a bridge. The way there is a chain of callbacks: the host's
 * announcement and the gathered candidates lead to an offer, the answer to a connectivity checker,
 * the first chosen pair to the connection. Later pairs move that same connection. Failures meet in
 * fail(), which ends the bridges and closes the connection.
 */
#include "link/link_join_session.h"

#include "base/dispatch.h"
#include "base/error.h"
#include "base/escaped_text.h"
#include "link/candidate_gathering.h"
#include "link/connectivity_checker.h"
#include "link/link_port_mapping.h"
#include "link/link_session_parts.h"
#include "link/link_socket.h"
#include "link/link_stream_bridge.h"
#include "link/meeting_point.h"
#include "link/meeting_seal.h"
#include "link/quic_connection.h"
#include "link/quic_settings.h"

#include <QDateTime>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtEndian>
#include <algorithm>

namespace brindock::link
{

namespace
{

// How long the offer waits for the router's mapping after gathering: a router answers on the LAN
// within milliseconds, and one that does not answer must not hold a join up.
constexpr int kMappingWaitMs = 1000;

} // namespace

QString pathStateWord(PathState state)
{
    switch (state) {
    case PathState::Searching:
        return QStringLiteral("searching");
    case PathState::Direct:
        return QStringLiteral("direct");
    case PathState::Relayed:
        return QStringLiteral("relayed");
    // The switch has no default, so a compiler can warn of a state added later; None shares the
    // return at the end.
    case PathState::None:
        break;
    }
    return QStringLiteral("none");
}

// Opens the endpoints and starts the meeting, the gathering and the mapping side by side; the rest
// happens in callbacks. Throws brindock::Error if the local endpoints or the link's UDP socket
// cannot be opened.
LinkJoinSession::LinkJoinSession(const JoinCode& code, JoinSettings settings, QObject* parent)
    : QObject(parent), m_code(code), m_settings(std::move(settings)), m_keys(deriveCodeKeys(code))
{
    using brindock::bind;
    m_search = std::make_unique<QUdpSocket>();
    m_streams = std::make_unique<QTcpServer>();
    // Port 0 lets the system pick free ports; searchPort() and streamPort() tell which ones it
    // took.
    if (!m_search->bind(localAddress(), 0) || !m_streams->listen(localAddress(), 0))
        throw brindock::Error(QStringLiteral("The link's local endpoints cannot be opened: ") +
                              m_search->errorString());
    bind(m_search.get(), &QUdpSocket::readyRead, this, [this] { onLocalSearch(); });
    bind(m_streams.get(), &QTcpServer::newConnection, this, [this] { onLocalConnection(); });

    m_socket = std::make_unique<LinkSocket>(nullptr);
    if (!m_socket->bind(0))
        throw brindock::Error(QStringLiteral("The link's UDP socket cannot be opened: ") + m_socket->error());
    // Until the first path is chosen there is no connection and the packet is dropped. The check
    // also guards pathFrom(), which reads the connection's current path.
    m_socket->setPacketHandler([this](const QByteArray& bytes, const LinkSocket::Endpoint& from) {
        if (m_connection)
            m_connection->receivePacket(bytes, pathFrom(from));
    });

    m_answerLimit.setSingleShot(true);
    bind(&m_answerLimit, &QTimer::timeout, this, [this] {
        if (!m_answered)
            fail(QStringLiteral("No host answers this code: check it, and that the host is in host mode"));
    });
    m_pathLostLimit.setSingleShot(true);
    // Runs from onPathLost() until a pair is chosen again or fail() stops it.
    bind(&m_pathLostLimit, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("The path to the host was lost and none came back within %1 s: the game's "
                            "connection ends")
                 .arg(m_settings.pathLostLimitMs / 1000));
    });

    m_meeting = startMeetingPoint(
        m_settings.meet, m_keys.hostTopic, this,
        [this](const QByteArray& topic, const QByteArray& payload) { onMeetingMessage(topic, payload); },
        [this](const QString& line, const QString& why) {
            say(line);
            // Only the detail changes, not m_state: trouble at the meeting point is shown but does
            // not end the join by itself.
            m_detail = QStringLiteral("the meeting point cannot be reached (%1)").arg(why);
            emit stateChanged();
        });
    // Connecting again neither extends a limit that is running nor starts one once the host has
    // answered.
    bind(m_meeting.get(), &MeetingPoint::connected, this, [this] {
        // The host's answer is waited for from the time the meeting point can carry it.
        if (!m_answered && !m_answerLimit.isActive())
            m_answerLimit.start(m_settings.hostAnswerLimitMs);
    });

    // Gathering, the router's mapping and later the checker all work with this one socket or its
    // port: an address learnt for another port would not lead to the link's packets.
    m_gatherer = std::make_unique<CandidateGatherer>(m_socket.get(), nullptr);
    bind(m_gatherer.get(), &CandidateGatherer::gathered, this, [this] { onGathered(); });
    m_gatherer->gather(m_settings.stun.host, m_settings.stun.port);
    m_portMapping = std::make_unique<LinkPortMapping>(m_socket->port(), LinkPortMapping::Settings{}, nullptr);
    bind(m_portMapping.get(), &LinkPortMapping::lineAdded, this, [this](const QString& line) { say(line); });
    bind(m_portMapping.get(), &LinkPortMapping::settledChanged, this, [this] { offerWhenReady(); });
    m_mappingWait.setSingleShot(true);
    bind(&m_mappingWait, &QTimer::timeout, this, [this] { offerWhenReady(); });
    // Must run before readyToOffer() is asked, which takes an idle timer for a wait that is over.
    // The time counts from here, not from the end of gathering: if gathering takes 1500 ms, the
    // 1000 ms have passed and the offer no longer waits for the router.
    m_mappingWait.start(kMappingWaitMs);
    m_portMapping->start();
    m_detail = QStringLiteral("looking for the host at the meeting point");
    say(QStringLiteral("Joining by code: looking for the host at the meeting point %1:%2...")
            .arg(m_settings.meet.host)
            .arg(m_settings.meet.port));
}

// The order is written out so that it does not hang on the order of the members. The bridges are
// QObject children, which ~QObject would delete only after the members, the connection among them,
// were gone; the connection, checker and gatherer use m_socket and go while it still exists.
LinkJoinSession::~LinkJoinSession()
{
    // The bridges first: they hold the connection's streams.
    for (LinkStreamBridge* bridge : findChildren<LinkStreamBridge*>())
        delete bridge;
    // The host learns at once that this joiner has gone, and frees its place; nothing of the end
    // comes back here.
    if (m_connection) {
        // Has to come before close(): a closed() signal would run onClosed() and fail(), which
        // emit signals from an object being destroyed.
        m_connection->disconnect(this);
        m_connection->close();
    }
    m_connection.reset();
    m_checker.reset();
    m_gatherer.reset();
    // What the router mapped goes (a bounded wait for its answer); its lines have nowhere to go now.
    m_portMapping->disconnect(this);
    m_portMapping.reset();
}

// Searching counts as ready while the connection lives, so a lost path does not turn games away.
// The test for None matters during fail(), which sets that state before it closes the connection.
bool LinkJoinSession::ready() const
{
    return m_state != PathState::None && m_connection && m_connection->isEstablished() &&
           !m_connection->isClosed();
}

quint16 LinkJoinSession::searchPort() const
{
    return m_search->localPort();
}

quint16 LinkJoinSession::streamPort() const
{
    return m_streams->serverPort();
}

QString LinkJoinSession::pathText() const
{
    if (m_state == PathState::Direct || m_state == PathState::Relayed)
        return m_pair ? pathDescription(*m_pair) : pathStateWord(m_state);
    // Adding 999 rounds up to whole seconds: 9001 ms left shows 10, and 1 ms still shows 1, so no
    // 0 is shown while time remains.
    if (m_pathLostLimit.isActive())
        return pathStateWord(m_state) +
               QStringLiteral(": the path to the host is lost; every path is tried again for %1 s more")
                   .arg((m_pathLostLimit.remainingTime() + 999) / 1000);
    return pathStateWord(m_state) + QStringLiteral(": ") + m_detail;
}

// The topic decides which kind of message counts: an announcement on the host's topic, an answer
// on this joiner's own. A message of another kind is dropped even if it opens and decodes.
void LinkJoinSession::onMeetingMessage(const QByteArray& topic, const QByteArray& payload)
{
    const std::optional<QByteArray> opened = openMessage(m_keys.sealKey, topic, payload);
    if (!opened)
        return; // not sealed with this code: dropped
    const std::optional<MeetingMessage> message = decodeMeetingMessage(*opened);
    if (!message)
        return;
    if (topic == m_keys.hostTopic) {
        const auto* announcement = std::get_if<HostAnnouncement>(&*message);
        if (!announcement || announcement->protocolVersion != kLinkProtocolVersion)
            return;
        // A new hosting with the same code (the host started again) is a new meeting.
        if (m_announcement && m_announcement->hostSessionId == announcement->hostSessionId)
            return;
        if (m_connection)
            return; // the link is up: a later hosting is for the next join
        // Everything tied to the earlier hosting is dropped together. The host ignores an offer
        // that names another session id, so a new one is needed; its answer must be accepted
        // again, and the old checker holds passwords that no longer apply.
        m_announcement = *announcement;
        m_offered = false;
        m_answered = false;
        m_checker.reset();
        offerWhenReady();
        return;
    }
    if (topic == m_joinerTopic) {
        const auto* answer = std::get_if<HostAnswer>(&*message);
        // Only the first answer to the current offer counts; a repeated one would replace the
        // checker in the middle of its work.
        if (answer && answer->joinerId == m_joinerId && !m_answered)
            onAnswer(*answer);
    }
}

void LinkJoinSession::onGathered()
{
    m_gathered = true;
    // A failed STUN query is told but does not stop the join: the offer goes out with the
    // candidates there are.
    if (!m_gatherer->stunError().isEmpty())
        say(QStringLiteral("The link's public address is not known: ") + m_gatherer->stunError());
    offerWhenReady();
}

bool LinkJoinSession::readyToOffer() const
{
    return m_gathered && (m_portMapping->settled() || !m_mappingWait.isActive());
}

// Called after the announcement, the gathering, the mapping's settling and the end of the wait,
// which may come in varying order: the call that finds the last condition met sends the offer.
// m_offered keeps it to one offer for each hosting.
void LinkJoinSession::offerWhenReady()
{
    if (m_announcement && !m_offered && readyToOffer())
        sendOffer();
}

// Asked afresh for the offer and again in onAnswer(), so a mapping that came in between can still
// take part in the checks. The host keeps one place free for its relayed address; this side has
// none and uses the full limit.
QList<Candidate> LinkJoinSession::localCandidates() const
{
    return withMappedCandidate(m_gatherer->candidates(), m_portMapping->candidate(), kMaxCandidates);
}

// Each offer has a new id, new passwords and a new answer topic. The host remembers ids and does
// not answer a remembered one again, so resending under the old id would get nothing.
void LinkJoinSession::sendOffer()
{
    if (m_joinerTopic.size())
        m_meeting->unsubscribe(m_joinerTopic);
    m_joinerId = makeRandomId();
    m_credentials = makeCheckCredentials();
    m_joinerTopic = joinerTopic(m_keys, m_joinerId);
    // Comes before the offer is published: the host publishes its answer once, and it could
    // otherwise arrive before anyone listens.
    m_meeting->subscribe(m_joinerTopic);
    JoinerOffer offer;
    offer.joinerId = m_joinerId;
    offer.hostSessionId = m_announcement->hostSessionId;
    // The host compares this with its own clock and drops offers more than 600000 ms off either
    // way. A joiner whose clock is 11 minutes slow appears 660000 ms old and gets no answer.
    offer.sentAtMs = quint64(QDateTime::currentMSecsSinceEpoch());
    offer.candidates = localCandidates();
    offer.credentials = m_credentials;
    const std::optional<QByteArray> bytes = encodeMeetingMessage(offer);
    // A failed encoding gives an empty value here too, so one check covers both failures.
    const std::optional<QByteArray> sealed =
        bytes ? sealMessage(m_keys.sealKey, m_keys.offerTopic, *bytes) : std::nullopt;
    if (!sealed) {
        fail(QStringLiteral("the offer could not be made"));
        return;
    }
    m_meeting->publish(m_keys.offerTopic, *sealed);
    m_offered = true;
    m_detail = QStringLiteral("the host is there; waiting for its answer");
    say(QStringLiteral("The host is at the meeting point: offering %1 candidate address(es)...")
            .arg(offer.candidates.size()));
    emit stateChanged();
}

void LinkJoinSession::onAnswer(const HostAnswer& answer)
{
    m_answered = true;
    m_answerLimit.stop();
    m_hostRelay = answer.relay;
    // The passwords of this offer and its answer, for this joiner alone.
    check::Credentials credentials{m_credentials.ufrag, answer.credentials.ufrag, m_credentials.password,
                                   answer.credentials.password};
    // The host takes the Controlled role for the same checks, so this side does the nominating.
    // Each side lists its own ufrag and password before the other's.
    m_checker = std::make_unique<ConnectivityChecker>(m_socket.get(), ConnectivityChecker::Role::Controlling,
                                                      credentials, nullptr);
    using brindock::bind;
    bind(m_checker.get(), &ConnectivityChecker::pathChosen, this,
         [this](const CandidatePair& pair) { onPathChosen(pair); });
    bind(m_checker.get(), &ConnectivityChecker::pathLost, this, [this] { onPathLost(); });
    // Before any pair was chosen this ends the join. Afterwards the checks are repeated, but only
    // while the lost-path limit runs.
    bind(m_checker.get(), &ConnectivityChecker::noPath, this, [this] {
        if (!m_pair)
            fail(noPathText());
        else if (m_pathLostLimit.isActive())
            m_checker->checkAgain(); // a lost path is looked for until the limit
    });
    m_checker->addLocalCandidates(localCandidates());
    m_checker->addRemoteCandidates(answer.candidates);
    m_checker->start();
    m_detail = QStringLiteral("checking %1 candidate address(es) of the host").arg(answer.candidates.size());
    say(QStringLiteral("The host answered: checking the paths to it..."));
    emit stateChanged();
}

// Runs for the first pair, for a better one and for one found after a loss. The first opens the
// connection; later ones move it if the remote endpoint differs.
void LinkJoinSession::onPathChosen(const CandidatePair& pair)
{
    // Read before the timer is stopped, as the running timer is the only sign that the path had
    // been lost.
    const bool regained = m_pathLostLimit.isActive();
    m_pathLostLimit.stop();
    const bool first = !m_pair;
    m_pair = pair;
    const PathId path = pathTo(pair.remote.address, pair.remote.port);
    if (!m_connection) {
        say(QStringLiteral("Path found: %1; opening the link...").arg(pathDescription(pair)));
        m_connection = QuicConnection::connectTo(
            path, m_announcement->fingerprint, m_keys.proofKey,
            [this](const QByteArray& bytes, const PathId& to) {
                // Only the remote half of the path is used: its local address is a label from
                // pathTo(), not an address to send from.
                m_socket->send(bytes, LinkSocket::Endpoint{to.remoteAddress, to.remotePort});
            });
        using brindock::bind;
        bind(m_connection.get(), &QuicConnection::established, this, [this] { onEstablished(); });
        bind(m_connection.get(), &QuicConnection::closed, this,
             [this](const QString& reason) { onClosed(reason); });
        bind(m_connection.get(), &QuicConnection::datagramReceived, this, [this](const QByteArray& bytes) {
            // Port 0 means no local search has come yet, so there is nobody to pass the host's
            // datagram to.
            if (m_searcherPort != 0)
                m_search->writeDatagram(bytes, m_searcher, m_searcherPort);
        });
        return;
    }
    if (!first && !(m_connection->currentPath().sameAddresses(path))) {
        if (m_connection->migrate(path))
            say((regained ? QStringLiteral("The link moves to another path to the host: %1")
                          : QStringLiteral("A better path: %1"))
                    .arg(pathDescription(pair)));
        else
            say(QStringLiteral("A better path (%1) is found, but the link cannot move to it now")
                    .arg(pathDescription(pair)));
    } else if (regained) {
        say(QStringLiteral("The path to the host is back: %1").arg(pathDescription(pair)));
    }
    // A pair chosen during the handshake must not show the link as up; onEstablished() sets the
    // state then. After fail() the state stays None here.
    if (ready())
        setState(pair.relayed() ? PathState::Relayed : PathState::Direct, QString());
}

// Called when no pair was ever chosen; the relay state the host sent in its answer picks the
// explanation.
QString LinkJoinSession::noPathText() const
{
    switch (m_hostRelay) {
    case HostRelay::NotNamed:
        break;
    case HostRelay::Failing:
        return QStringLiteral("No direct path to the host works, and the host's relay is not working "
                              "now (the host's console says why)");
    case HostRelay::Allocated:
        return QStringLiteral("No path to the host works, not even through its relay: something on the "
                              "way lets no UDP through to the relay");
    }
    return QStringLiteral("Your NAT and the host's both change ports per destination: the host can name a "
                          "relay (--turn)");
}

PathId LinkJoinSession::pathTo(const QHostAddress& address, quint16 port)
{
    // Every path leaves from the one socket, but QUIC moves only to a path with a local address of
    // its own: each remote endpoint gets a label address of its family (0.0.0.N or ::N), never sent
    // to or from, that names the path.
    const auto known = std::find_if(m_pathLabels.cbegin(), m_pathLabels.cend(), [&](const PathLabel& label) {
        // The same endpoint must get the same label each time, or QUIC would take it for a
        // different path.
        return label.remote.address == address && label.remote.port == port;
    });
    if (known != m_pathLabels.cend())
        return PathId{0, known->local, m_socket->port(), address, port};
    // Both families share the counter, and it goes on counting when labels are forgotten, so a
    // forgotten label's number is not handed out to another endpoint.
    const quint32 number = ++m_lastPathLabel;
    QHostAddress local(number);
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        Q_IPV6ADDR bytes{};
        qToBigEndian(number, bytes.c + 12);
        local = QHostAddress(bytes);
    }
    // The oldest label goes first. If its endpoint is used again it gets a new number, and so is a
    // new path to QUIC.
    if (m_pathLabels.size() >= kMaxPathLabels)
        m_pathLabels.erase(m_pathLabels.begin());
    m_pathLabels.push_back({{address, port}, local});
    return PathId{0, local, m_socket->port(), address, port};
}

// The reverse of pathTo() for arriving packets. It adds no labels, so packets from unexpected
// senders cannot push known endpoints out of the list. Needs m_connection to be set.
PathId LinkJoinSession::pathFrom(const LinkSocket::Endpoint& from)
{
    const auto known = std::find_if(m_pathLabels.cbegin(), m_pathLabels.cend(), [&](const PathLabel& label) {
        return label.remote.address == from.address && label.remote.port == from.port;
    });
    // A packet from an endpoint of no pair's: named as the current path's local side names it, so
    // that the connection sees a peer that moved.
    if (known == m_pathLabels.cend())
        return PathId{0, m_connection->currentPath().localAddress, m_socket->port(), from.address, from.port};
    return PathId{0, known->local, m_socket->port(), from.address, from.port};
}

void LinkJoinSession::onPathLost()
{
    if (m_state == PathState::None)
        return;
    say(QStringLiteral("The path to the host is lost: trying every path again for %1 s...")
            .arg(m_settings.pathLostLimitMs / 1000));
    // The game's connections wait meanwhile: QUIC's idle timeout (quic_settings.h) is longer.
    m_pathLostLimit.start(m_settings.pathLostLimitMs);
    // Comes after the timer's start: a listener that calls pathText() on stateChanged() then finds
    // the limit running and can show the seconds left.
    setState(PathState::Searching, QStringLiteral("the path to the host is lost"));
}

void LinkJoinSession::onEstablished()
{
    // m_pair is set here, because onPathChosen() stores it before it creates the connection.
    say(QStringLiteral("Linked to the host (%1): its certificate matches the code, and it has taken ours.")
            .arg(pathDescription(*m_pair)));
    setState(m_pair->relayed() ? PathState::Relayed : PathState::Direct, QString());
}

void LinkJoinSession::onClosed(const QString& reason)
{
    // When fail() itself closed the connection, the state is None already and this call does
    // nothing.
    fail(QStringLiteral("The link to the host has ended (%1)").arg(brindock::escapeControls(reason)));
}

void LinkJoinSession::onLocalSearch()
{
    while (m_search->hasPendingDatagrams()) {
        // A read cuts a datagram to the size given. One byte more than the limit keeps an
        // oversized one recognisably too long instead of cut to a size that fits.
        const QNetworkDatagram datagram = m_search->receiveDatagram(kMaxDatagramSize + 1);
        // Only this machine's own programs (the bridge's search endpoint) reach a loopback port.
        m_searcher = datagram.senderAddress();
        // Noted even while the link is not up. The latest searcher replaces the one before, and
        // the host's datagrams go to it alone.
        m_searcherPort = quint16(datagram.senderPort());
        if (ready() && m_connection->sendDatagram(datagram.data())) {
            ++m_searchesSent;
            emit searchSent();
        }
    }
}

void LinkJoinSession::onLocalConnection()
{
    while (QTcpSocket* socket = m_streams->nextPendingConnection()) {
        // -1 stands for a link that is not ready as well as for a stream that could not be opened,
        // so both are refused below.
        const qint64 stream = ready() ? m_connection->openStream() : -1;
        if (stream < 0) {
            // The link is not up (or holds as many games as the host takes): the game sees the host
            // refuse, as an address's host that is not there.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Being a child of this session is what lets fail() and the destructor find the bridge. It
        // is deleted through deleteLater() because finished comes from the bridge itself.
        auto* bridge = new LinkStreamBridge(m_connection.get(), stream, socket, this);
        brindock::bind(bridge, &LinkStreamBridge::finished, this, [bridge] { bridge->deleteLater(); });
    }
}

// Takes a reason without its full stop, which is added for the line but not for the detail. A
// second call while the state is None does nothing, so the first reason stays.
void LinkJoinSession::fail(const QString& why)
{
    if (m_state == PathState::None)
        return;
    m_state = PathState::None; // what follows may end the connection, whose end comes here again
    m_answerLimit.stop();
    m_pathLostLimit.stop();
    // The game's connections end as when a host goes away.
    for (LinkStreamBridge* bridge : findChildren<LinkStreamBridge*>())
        bridge->abort();
    say(why + QLatin1Char('.'));
    // The host learns it at once where the path still carries it, and the link takes no more games.
    if (m_connection)
        m_connection->close();
    // The state is None already; this stores the reason and emits stateChanged(), after the
    // bridges were aborted and the connection was told to close.
    setState(PathState::None, why);
}

// Both values are stored before the signal, so listeners read the new ones. It is emitted even if
// nothing changed.
void LinkJoinSession::setState(PathState state, const QString& detail)
{
    m_state = state;
    m_detail = detail;
    emit stateChanged();
}

void LinkJoinSession::say(const QString& line)
{
    emit lineAdded(line);
}

} // namespace brindock::link
