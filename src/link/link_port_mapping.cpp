/*
 * Asks the local router to forward one UDP port and turns the answer into a Mapped candidate for
 * the link. start() finds the gateway and builds the mappers, which tryProtocol() asks one after
 * another; onMapped() and useExternalAddress() judge each answer, and the first round ends in
 * settle(), with a candidate or without. A timer then renews the lease. stop() takes back what was
 * made: m_pending counts the map and unmap requests still unanswered, and m_generation marks
 * answers that belong to an earlier run. Everything is driven by callbacks, so an event loop must
 * run.
 */
#include "link/link_port_mapping.h"

#include "base/dispatch.h"
#include "base/escaped_text.h"
#include "base/ipv4_address.h"
#include "host/address_kind.h"
#include "host/call_later.h"
#include "host/default_gateway.h"
#include "host/lease_renewal.h"
#include "host/mapper_set.h"
#include "host/port_mapper.h"
#include "link/link_socket.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>

namespace brindock::link
{

namespace
{

// OtherPort counts as success too: the router opened a port, only not the one asked for, so
// callers must read externalPort rather than assume m_port.
bool mapped(const host::MapOutcome& outcome)
{
    return outcome.kind == host::MapOutcome::Kind::Mapped ||
           outcome.kind == host::MapOutcome::Kind::OtherPort;
}

} // namespace

// Merges the mapping into the gathered list without listing one address and port twice, then cuts
// the result to limit. With no mapping the list is unchanged unless it is too long.
QList<Candidate> withMappedCandidate(const QList<Candidate>& gathered, const std::optional<Candidate>& mapped,
                                     qsizetype limit)
{
    QList<Candidate> list;
    for (const Candidate& c : gathered) {
        // The reflexive candidate may show the very address and port the router mapped; it is
        // dropped here so that the mapped one takes its place.
        const bool same = mapped && c.kind == Candidate::Kind::ServerReflexive &&
                          c.address == mapped->address && c.port == mapped->port;
        if (!same)
            list.append(c);
    }
    // A remaining candidate of another kind may already have this address and port, and then
    // nothing is inserted.
    if (mapped && std::none_of(list.cbegin(), list.cend(), [&](const Candidate& c) {
            return c.address == mapped->address && c.port == mapped->port;
        })) {
        // After the host candidates, before the reflexive one: the order of preference.
        const auto reflexive = std::find_if(
            list.cbegin(), list.cend(), [](const Candidate& c) { return c.kind != Candidate::Kind::Host; });
        // When there are only host candidates, find_if gives cend() and the mapped one is
        // appended.
        list.insert(reflexive - list.cbegin(), *mapped);
    }
    if (list.size() > limit) {
        // What goes first when the list is full: the last host candidates, never the mapped one.
        QList<Candidate> kept;
        // Room left for host candidates once the others have theirs. With limit 8 and 8 hosts, 1
        // mapped and 1 reflexive, it is 8 - (10 - 8) = 6, so the last two hosts go. It can be zero
        // or negative, and then no host is kept.
        qsizetype hosts =
            limit - (list.size() - std::count_if(list.cbegin(), list.cend(), [](const Candidate& c) {
                         return c.kind == Candidate::Kind::Host;
                     }));
        for (const Candidate& c : list) {
            if (c.kind == Candidate::Kind::Host && hosts-- <= 0)
                continue;
            // Still needed when the non-host candidates alone exceed the limit.
            if (kept.size() < limit)
                kept.append(c);
        }
        return kept;
    }
    return list;
}

// The PCP nonces are created once here and handed to the mappers of every start(), since PCP lets
// a mapping be renewed or deleted only with the nonce that made it.
LinkPortMapping::LinkPortMapping(quint16 port, Settings settings, QObject* parent)
    : QObject(parent), m_port(port), m_settings(settings), m_pcpNonces(std::make_shared<host::PcpNonces>())
{
    // Single shot: renew() arms it again only after the router has answered, so timed renewals do
    // not pile up.
    m_renewTimer.setSingleShot(true);
    brindock::bind(&m_renewTimer, &QTimer::timeout, this, [this] { renew(); });
    m_stopBound.setSingleShot(true);
    brindock::bind(&m_stopBound, &QTimer::timeout, this, [this] {
        emit lineAdded(QStringLiteral("The router did not confirm the removal of the link's port in time: it "
                                      "ends with its lease."));
        endStop();
    });
}

// Blocks for up to stopBound while the router confirms the removal. Without an application object
// no event loop can run, so the wait is skipped.
LinkPortMapping::~LinkPortMapping()
{
    if (QCoreApplication::instance())
        finishNow(m_settings.stopBound);
}

// Does nothing while running or while a stop is under way; to start again, wait for stopped().
void LinkPortMapping::start()
{
    if (m_running || m_stopping)
        return;
    m_running = true;
    QString problem;
    std::optional<host::DefaultGateway> gateway;
    if (m_settings.gatewayOverride.isEmpty())
        gateway = host::findDefaultGateway(&problem);
    else
        gateway = host::DefaultGateway{QHostAddress(m_settings.gatewayOverride), {}};
    const QHostAddress local = gateway ? host::localAddressTowards(gateway->address) : QHostAddress();
    if (!gateway || local.isNull()) {
        // Reported from the event loop, so that a caller can connect its slots after start()
        // returns and still hear of the failure.
        host::callLater(this, [this, problem] {
            notMapped(problem.isEmpty() ? QStringLiteral("no route to the default gateway") : problem);
        });
        return;
    }
    m_gateway = gateway->address;
    m_mappers = host::makeMappers(m_gateway, local, m_pcpNonces, this);
    for (const auto& mapper : m_mappers)
        mapper->prepare();
    tryProtocol(0);
}

QString LinkPortMapping::protocolText() const
{
    return m_active ? host::protocolName(m_active->protocol()) : QString();
}

// Asks the mapper at index; onMapped() moves on to a later index when that one fails. Past the
// last mapper, the first refusal is reported if any device answered, else that the router opens no
// ports.
void LinkPortMapping::tryProtocol(std::size_t index)
{
    if (index >= m_mappers.size() || !m_mappers[index]) {
        notMapped(m_answered ? m_refusal
                             : QStringLiteral("the router %1 does not open ports on request")
                                   .arg(brindock::dottedAddress(m_gateway)));
        return;
    }
    host::PortMapper* mapper = m_mappers[index];
    const int generation = m_generation;
    ++m_pending;
    // The mapper is held by QPointer, since the answer may come after it is deleted; the
    // generation tells whether the answer still belongs to this run.
    mapper->map(
        host::Transport::Udp, m_port, quint32(m_settings.lease.count()),
        [this, generation, index, mapper = QPointer<host::PortMapper>(mapper)](const host::MapOutcome& o) {
            --m_pending;
            // The router may have made the mapping without a clear answer. The mapper is
            // remembered so that stop() can ask for its removal.
            if (o.unsure && mapper)
                m_givenUp.push_back(mapper);
            if (generation != m_generation || m_stopping) {
                // Made after the stop: taken back too.
                if (mapper && mapped(o))
                    remove(mapper, o.externalPort);
                pendingDone();
                return;
            }
            onMapped(index, o);
        });
}

// Takes one mapper's answer: keeps the mapping, or records why not and tries the next. Only the
// first refusal is kept, so if one protocol refuses and the next stays silent, the refusal is what
// gets reported.
void LinkPortMapping::onMapped(std::size_t index, const host::MapOutcome& outcome)
{
    host::PortMapper* mapper = m_mappers[index];
    const QString name = host::protocolName(mapper->protocol());
    const QHostAddress device = mapper->device();
    if (mapped(outcome) && !device.isNull() && device.toIPv4Address() != m_gateway.toIPv4Address()) {
        // Not the router: a peer comes through the gateway, whatever another device maps.
        remove(mapper, outcome.externalPort);
        if (!m_answered)
            m_refusal = QStringLiteral("the device at %1 that answered %2 is not the router")
                            .arg(brindock::dottedAddress(device), name);
        m_answered = true;
        tryProtocol(index + 1);
        return;
    }
    if (mapped(outcome)) {
        m_active = mapper;
        m_externalPort = outcome.externalPort;
        m_lifetime = outcome.lifetime;
        // Armed before the external address is known, because the lease is already running.
        m_renewTimer.start(renewalDelay(false));
        if (!outcome.externalAddress.isNull()) {
            useExternalAddress(outcome.externalAddress, {});
            return;
        }
        // This query is not counted in m_pending, so a stop does not wait for it; the generation
        // check discards an answer that comes too late.
        const int generation = m_generation;
        mapper->externalAddress([this, generation](const host::AddressOutcome& address) {
            if (generation == m_generation && !m_stopping)
                useExternalAddress(address.address, address.detail);
        });
        return;
    }
    // Silence is not an answer: it leaves m_refusal open for a later protocol.
    if (outcome.kind != host::MapOutcome::Kind::NoAnswer && !m_answered) {
        m_answered = true;
        m_refusal =
            outcome.kind == host::MapOutcome::Kind::Taken
                ? QStringLiteral("%1: the port is mapped to another machine").arg(name)
                : QStringLiteral("%1 refused: %2").arg(name, brindock::escapeControls(outcome.detail));
    }
    std::size_t next = index + 1;
    // NAT-PMP listens where PCP does: a router that refused PCP's port has no NAT-PMP either.
    if (outcome.nothingListens && mapper->protocol() == host::RouterProtocol::Pcp &&
        next < m_mappers.size() && m_mappers[next] &&
        m_mappers[next]->protocol() == host::RouterProtocol::NatPmp)
        ++next;
    tryProtocol(next);
}

// Last step of a successful mapping: it becomes a candidate only if peers on the internet can
// reach the address. Otherwise notMapped() gives the mapping back.
void LinkPortMapping::useExternalAddress(const QHostAddress& address, const QString& detail)
{
    if (address.isNull()) {
        notMapped(QStringLiteral("%1 mapped it but did not say the router's external address (%2)")
                      .arg(protocolText(), brindock::escapeControls(detail)));
        return;
    }
    const QHostAddress external = plainAddress(address);
    if (host::isPrivateOrShared(external)) {
        notMapped(QStringLiteral(
                      "the router's external address %1 is not a public one: a second NAT lies beyond it")
                      .arg(brindock::dottedAddress(external)));
        return;
    }
    m_candidate = Candidate{external, m_externalPort, Candidate::Kind::Mapped,
                            candidatePriority(Candidate::Kind::Mapped, 65535)};
    emit lineAdded(QStringLiteral("The router maps the link's UDP port %1 to %2 (%3, lease %4 s).")
                       .arg(m_port)
                       .arg(m_candidate->toString().section(QLatin1Char(' '), 1), protocolText())
                       .arg(m_lifetime));
    emit candidateChanged();
    settle();
}

// Ends the attempt without a candidate. m_running stays true, so a later stop() still runs its
// full course and removes mappings of unsure outcome.
void LinkPortMapping::notMapped(const QString& why)
{
    // Of no use without a candidate: what the router made goes now.
    if (m_active) {
        m_renewTimer.stop();
        remove(m_active, m_externalPort);
        m_active = nullptr;
    }
    emit lineAdded(
        QStringLiteral("The link's UDP port %1 is not mapped on the router: %2.").arg(m_port).arg(why));
    settle();
}

// Signals once that the first outcome is known, good or bad, so that a waiting listener can go on.
// Later port changes are told by candidateChanged alone.
void LinkPortMapping::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    emit settledChanged();
}

std::chrono::milliseconds LinkPortMapping::renewalDelay(bool failing) const
{
    // A router that names no lifetime keeps the mapping for the one asked for.
    return host::renewalDelay(
        std::chrono::seconds(m_lifetime != 0 ? m_lifetime : quint32(m_settings.lease.count())), failing);
}

// Asks the active mapper for the same port again. A failure keeps the mapping and its candidate
// and only schedules another try.
void LinkPortMapping::renew()
{
    if (!m_active || m_stopping)
        return;
    const int generation = m_generation;
    ++m_pending;
    m_active->map(host::Transport::Udp, m_port, quint32(m_settings.lease.count()),
                  [this, generation](const host::MapOutcome& outcome) {
                      --m_pending;
                      if (generation != m_generation || m_stopping || !m_active) {
                          if (mapped(outcome) && m_active)
                              remove(m_active, outcome.externalPort);
                          pendingDone();
                          return;
                      }
                      if (!mapped(outcome)) {
                          // The old mapping may live on until its lease ends; it is still removed at the end.
                          emit lineAdded(QStringLiteral("%1: renewing the link's UDP port %2 failed: %3")
                                             .arg(protocolText())
                                             .arg(m_port)
                                             .arg(brindock::escapeControls(outcome.detail)));
                          m_renewTimer.start(renewalDelay(true));
                          return;
                      }
                      m_lifetime = outcome.lifetime;
                      if (outcome.externalPort != m_externalPort) {
                          // The router moved the mapping, for example from external port 40000 to
                          // 40001: the old one is removed while m_externalPort still names it.
                          remove(m_active, m_externalPort);
                          m_externalPort = outcome.externalPort;
                          // No candidate yet means the external address is still awaited;
                          // useExternalAddress() will then read the new port from m_externalPort.
                          if (m_candidate) {
                              m_candidate->port = m_externalPort;
                              emit candidateChanged();
                          }
                      }
                      m_renewTimer.start(renewalDelay(false));
                  });
}

// Asks for the removal and counts it as pending, so that a stop waits for the answer. A failure is
// reported only during a stop.
void LinkPortMapping::remove(host::PortMapper* mapper, quint16 externalPort)
{
    ++m_pending;
    const QString name = host::protocolName(mapper->protocol());
    mapper->unmap(host::Transport::Udp, m_port, externalPort,
                  [this, name, externalPort](const host::UnmapOutcome& o) {
                      --m_pending;
                      if (!o.removed && m_stopping)
                          emit lineAdded(QStringLiteral("%1: could not remove the link's UDP port %2: %3")
                                             .arg(name)
                                             .arg(externalPort)
                                             .arg(brindock::escapeControls(o.detail)));
                      pendingDone();
                  });
}

// Starts the removal and returns; stopped() follows from the event loop, the last answer or the
// time limit. It also comes when nothing was running, so a caller may wait for it either way.
void LinkPortMapping::stop()
{
    if (m_stopping)
        return;
    if (!m_running) {
        host::callLater(this, [this] { emit stopped(); });
        return;
    }
    m_stopping = true;
    // From here on, answers to requests already sent are stale: a first mapping that still arrives
    // is removed instead of used.
    ++m_generation;
    m_renewTimer.stop();
    if (m_active)
        remove(m_active, m_externalPort);
    m_active = nullptr;
    // The outcome was unsure, so no external port is known and the one asked for is named. The
    // loop runs over a copy, so that changes to m_givenUp meanwhile cannot disturb it.
    for (const auto& mapper : std::vector<QPointer<host::PortMapper>>(m_givenUp))
        if (mapper)
            remove(mapper, m_port);
    m_givenUp.clear();
    m_candidate.reset();
    if (m_pending == 0) {
        host::callLater(this, [this] { endStop(); });
        return;
    }
    m_stopBound.start(m_settings.stopBound);
}

// Called after each counted answer that may be the last one a stop waits for; outside a stop it
// does nothing.
void LinkPortMapping::pendingDone()
{
    if (m_stopping && m_pending == 0)
        endStop();
}

// Reached from the last answer, the time limit or a deferred call; the guard lets only the first
// of them finish the stop. The flags are cleared before the signal, so a slot may call start()
// again.
void LinkPortMapping::endStop()
{
    if (!m_stopping)
        return;
    m_stopBound.stop();
    m_stopping = false;
    m_running = false;
    if (m_stopFinished)
        m_stopFinished();
    emit stopped();
}

// Blocking form of stop(): runs a local event loop until the stop ends or bound has passed. What
// to wait for is worked out before stop(), which clears m_active and m_givenUp.
void LinkPortMapping::finishNow(std::chrono::milliseconds bound)
{
    if (!m_running && !m_stopping)
        return;
    // Waited for only when the router holds something of this side's (or a stop is under way): a
    // request still unanswered (a router that says nothing, UPnP's search) ends with its mapper.
    const bool removing = m_active || !m_givenUp.empty() || m_stopping;
    QEventLoop loop;
    m_stopFinished = [&loop] { loop.quit(); };
    stop();
    // Needed besides m_stopBound, which may already be running from an earlier stop() with its own
    // length. The check of m_stopping below matters because quit() before exec() has no effect: a
    // stop already ended would otherwise wait out the whole bound.
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    // Only the router's answers are awaited; input waits for the caller's loop, if any runs again.
    if (removing && m_stopping)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The callback refers to the local loop, so it must not outlive this call. With m_stopping
    // cleared as well, a deferred endStop() finds nothing to do.
    m_stopFinished = nullptr;
    m_stopping = false;
    m_running = false;
}

} // namespace brindock::link
