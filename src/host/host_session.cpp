#include "host/host_session.h"

#include "base/dispatch.h"
#include "base/escaped_text.h"
#include "host/call_later.h"
#include "host/default_gateway.h"
#include "host/hairpin_check.h"
#include "host/mapper_set.h"
#include "host/port_mapper.h"
#include "host/stun_client.h"
#include "host/verdict.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>

using namespace std::chrono_literals;

namespace brindock::host
{

namespace
{

// How long stop() waits for the router to confirm the deletes.
constexpr auto kStopBound = 3000ms;
// A failed renewal is tried again this often (or at a quarter of the lease, if shorter).
constexpr auto kRenewRetry = 30s;

QString dotted(const QHostAddress& address)
{
    return address.isNull() ? QString() : QHostAddress(address.toIPv4Address()).toString();
}

} // namespace

// One protocol's try at both ports.
struct HostSession::Attempt {
    std::size_t index = 0;
    int pending = 0;
    MapOutcome udp;
    MapOutcome tcp;
};

HostSession::HostSession(HostSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings))
{
    m_renewTimer.setSingleShot(true);
    brindock::bind(&m_renewTimer, &QTimer::timeout, this, [this] { renew(); });
    m_stopBound.setSingleShot(true);
    brindock::bind(&m_stopBound, &QTimer::timeout, this, [this] {
        add(QStringLiteral("The router did not confirm every removal in time: what is left ends with its "
                           "lease."));
        endStop();
    });
}

HostSession::~HostSession()
{
    if (QCoreApplication::instance())
        finishNow(std::chrono::duration_cast<std::chrono::milliseconds>(kStopBound));
}

bool HostSession::running() const
{
    return m_running;
}

const HostStatus& HostSession::status() const
{
    return m_status;
}

void HostSession::add(const QString& line)
{
    emit lineAdded(line);
}

void HostSession::changed()
{
    emit statusChanged();
}

PortMapping& HostSession::mappingOf(Transport transport)
{
    return transport == Transport::Udp ? m_status.udp : m_status.tcp;
}

HostSession::Held& HostSession::heldOf(Transport transport)
{
    return transport == Transport::Udp ? m_udp : m_tcp;
}

void HostSession::start()
{
    if (m_running || m_stopping) {
        // Again from the first step: what is mapped goes first, so nothing is left behind.
        m_restartAfterStop = true;
        if (!m_stopping)
            beginStop();
        return;
    }
    begin();
}

void HostSession::begin()
{
    ++m_generation;
    m_running = true;
    m_status = HostStatus{};
    m_facts = VerdictFacts{};
    m_facts.gamePort = m_settings.gamePort;
    m_udp = {};
    m_tcp = {};
    m_routerDone = false;
    m_stunDone = false;
    m_renewalFailing = false;
    m_active = nullptr;
    for (const auto& mapper : m_mappers) {
        if (mapper)
            mapper->deleteLater();
    }
    m_mappers.clear();
    m_status.routerStep = StepState::Working;
    add(QStringLiteral("Hosting: looking for the router"));

    QString problem;
    if (!m_settings.gatewayOverride.isEmpty()) {
        m_gateway = QHostAddress(m_settings.gatewayOverride);
        if (m_gateway.protocol() != QAbstractSocket::IPv4Protocol) {
            problem = QStringLiteral("%1 is not an IPv4 address").arg(m_settings.gatewayOverride);
            m_gateway.clear();
        }
    } else if (const auto gateway = findDefaultGateway(&problem)) {
        m_gateway = gateway->address;
    } else {
        m_gateway.clear();
    }
    if (!m_gateway.isNull()) {
        m_local = localAddressTowards(m_gateway);
        if (m_local.isNull())
            problem = QStringLiteral("no route to the gateway %1").arg(dotted(m_gateway));
    }
    if (m_gateway.isNull() || m_local.isNull()) {
        m_facts.gatewayProblem = problem;
        add(QStringLiteral("No default gateway: %1").arg(problem));
        m_status.routerStep = StepState::Failed;
        m_status.mappingStep = StepState::Failed;
        m_status.publicStep = StepState::Failed;
        m_routerDone = m_stunDone = true;
        decide();
        return;
    }
    m_facts.gatewayFound = true;
    m_facts.localAddress = dotted(m_local);
    m_status.gateway = dotted(m_gateway);
    m_status.localAddress = m_facts.localAddress;
    add(QStringLiteral("Default gateway %1, this machine %2").arg(m_status.gateway, m_status.localAddress));
    changed();

    m_mappers = makeMappers(m_gateway, m_local, this);
    tryProtocol(0);

    m_status.publicStep = StepState::Working;
    m_stun = new StunClient(this);
    const int generation = m_generation;
    add(QStringLiteral("Asking the STUN server %1:%2 for the public address")
            .arg(m_settings.stunHost)
            .arg(m_settings.stunPort));
    m_stun->ask(m_settings.stunHost, m_settings.stunPort,
                [this, generation](const StunClient::Result& result) {
                    if (generation == m_generation && !m_stopping)
                        onStun(result.server, result.publicAddress, result.publicPort, result.detail);
                });
    changed();
}

void HostSession::tryProtocol(std::size_t index)
{
    if (index >= m_mappers.size() || !m_mappers[index]) {
        routerDone();
        return;
    }
    PortMapper* mapper = m_mappers[index];
    add(QStringLiteral("%1: asking %2 for UDP and TCP %3")
            .arg(protocolName(mapper->protocol()), m_status.gateway)
            .arg(m_settings.gamePort));
    m_attempt = std::make_unique<Attempt>();
    m_attempt->index = index;
    m_attempt->pending = 2;
    const int generation = m_generation;
    const auto lease = quint32(m_settings.lease.count());
    for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
        mapper->map(
            transport, m_settings.gamePort, lease,
            [this, generation, index, transport, mapper = QPointer<PortMapper>(mapper)](const MapOutcome& o) {
                if (generation != m_generation || m_stopping) {
                    // Answered after a stop or a restart: take back what it made.
                    if (mapper &&
                        (o.kind == MapOutcome::Kind::Mapped || o.kind == MapOutcome::Kind::OtherPort))
                        removeStray(mapper, transport, o.externalPort, QStringLiteral("made after the stop"));
                    return;
                }
                onAttempt(generation, index, transport, o);
            });
    }
}

void HostSession::onAttempt(int, std::size_t index, Transport transport, const MapOutcome& outcome)
{
    PortMapper* mapper = m_mappers[index];
    const QString name = protocolName(mapper->protocol());
    const QString what = QStringLiteral("%1 %2").arg(transportName(transport)).arg(m_settings.gamePort);
    switch (outcome.kind) {
    case MapOutcome::Kind::Mapped:
        add(QStringLiteral("%1: %2 mapped to %3:%4 (lease %5 s)")
                .arg(name, what, m_status.localAddress)
                .arg(m_settings.gamePort)
                .arg(outcome.lifetime));
        break;
    case MapOutcome::Kind::OtherPort:
        add(QStringLiteral("%1: %2 is taken: the router offered external port %3 instead, of no use to "
                           "joiners; removing it")
                .arg(name, what)
                .arg(outcome.externalPort));
        removeStray(mapper, transport, outcome.externalPort, QStringLiteral("another port"));
        break;
    case MapOutcome::Kind::Taken:
        add(outcome.holder.isEmpty()
                ? QStringLiteral("%1: %2 is already mapped to another machine").arg(name, what)
                : QStringLiteral("%1: %2 is already mapped to %3")
                      .arg(name, what, escapeControls(outcome.holder)));
        break;
    case MapOutcome::Kind::Refused:
        add(QStringLiteral("%1: %2 refused: %3").arg(name, what, escapeControls(outcome.detail)));
        break;
    case MapOutcome::Kind::NoAnswer:
        add(QStringLiteral("%1: %2: %3").arg(name, what, escapeControls(outcome.detail)));
        break;
    }
    (transport == Transport::Udp ? m_attempt->udp : m_attempt->tcp) = outcome;
    if (--m_attempt->pending == 0)
        attemptDone(index);
}

void HostSession::attemptDone(std::size_t index)
{
    const Attempt attempt = *m_attempt;
    m_attempt.reset();
    PortMapper* mapper = m_mappers[index];
    const bool udpMapped = attempt.udp.kind == MapOutcome::Kind::Mapped;
    const bool tcpMapped = attempt.tcp.kind == MapOutcome::Kind::Mapped;
    if (udpMapped && tcpMapped) {
        m_udp = {true, attempt.udp.externalPort, attempt.udp.lifetime};
        m_tcp = {true, attempt.tcp.externalPort, attempt.tcp.lifetime};
        if (!attempt.udp.externalAddress.isNull())
            m_facts.routerExternal = attempt.udp.externalAddress;
        takeWinner(index);
        return;
    }
    for (const MapOutcome* outcome : {&attempt.udp, &attempt.tcp}) {
        if (outcome->kind != MapOutcome::Kind::NoAnswer)
            m_facts.routerAnswered = true;
        if (outcome->kind == MapOutcome::Kind::OtherPort || outcome->kind == MapOutcome::Kind::Taken) {
            m_facts.portTaken = true;
            if (!outcome->holder.isEmpty())
                m_facts.holder = escapeControls(outcome->holder);
        }
        if (outcome->kind == MapOutcome::Kind::Refused && m_facts.routerRefusal.isEmpty())
            m_facts.routerRefusal = QStringLiteral("%1: %2").arg(protocolName(mapper->protocol()),
                                                                 escapeControls(outcome->detail));
    }
    // One of the two is no use without the other: joiners need both.
    if (udpMapped)
        removeStray(mapper, Transport::Udp, attempt.udp.externalPort, QStringLiteral("TCP was not mapped"));
    if (tcpMapped)
        removeStray(mapper, Transport::Tcp, attempt.tcp.externalPort, QStringLiteral("UDP was not mapped"));
    tryProtocol(index + 1);
}

void HostSession::takeWinner(std::size_t index)
{
    m_active = m_mappers[index];
    m_status.protocol = m_active->protocol();
    m_facts.routerAnswered = true;
    m_facts.bothMapped = true;
    m_facts.portTaken = false;
    m_facts.holder.clear();
    for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
        const Held& held = heldOf(transport);
        PortMapping& mapping = mappingOf(transport);
        mapping.mapped = true;
        mapping.externalPort = held.externalPort;
        mapping.leaseSeconds = held.lease;
        mapping.text = QStringLiteral("%1 %2 mapped to %3:%4 (lease %5 s)")
                           .arg(transportName(transport))
                           .arg(held.externalPort)
                           .arg(m_status.localAddress)
                           .arg(m_settings.gamePort)
                           .arg(held.lease);
    }
    const quint32 shortest = std::min(m_udp.lease, m_tcp.lease);
    m_renewTimer.start(std::chrono::milliseconds(std::max<qint64>(1000, qint64(shortest) * 500)));
    const int generation = m_generation;
    m_active->externalAddress([this, generation](const AddressOutcome& outcome) {
        if (generation != m_generation || m_stopping)
            return;
        if (!outcome.address.isNull())
            m_facts.routerExternal = outcome.address;
        if (m_facts.routerExternal.isNull())
            add(QStringLiteral("%1: the router did not say its external address (%2)")
                    .arg(protocolName(m_status.protocol), escapeControls(outcome.detail)));
        routerDone();
    });
}

void HostSession::routerDone()
{
    m_routerDone = true;
    m_status.routerStep = m_facts.routerAnswered ? StepState::Done : StepState::Failed;
    m_status.mappingStep = m_facts.bothMapped ? StepState::Done : StepState::Failed;
    m_status.routerExternalAddress = dotted(m_facts.routerExternal);
    if (!m_facts.routerExternal.isNull())
        add(QStringLiteral("%1: the router's external address is %2")
                .arg(protocolName(m_status.protocol), m_status.routerExternalAddress));
    if (!m_facts.bothMapped) {
        const QString why =
            m_facts.portTaken
                ? (m_facts.holder.isEmpty() ? QStringLiteral("is already mapped to another machine")
                                            : QStringLiteral("is already mapped to %1").arg(m_facts.holder))
            : m_facts.routerAnswered ? QStringLiteral("not mapped (%1)").arg(m_facts.routerRefusal)
                                     : QStringLiteral("not mapped: the router did not answer");
        for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
            PortMapping& mapping = mappingOf(transport);
            mapping = PortMapping{};
            mapping.text =
                QStringLiteral("%1 %2 %3").arg(transportName(transport)).arg(m_settings.gamePort).arg(why);
        }
    }
    changed();
    decide();
}

void HostSession::onStun(const QString& server, const QHostAddress& address, quint16 port,
                         const QString& detail)
{
    m_stunDone = true;
    m_facts.stunAnswered = !address.isNull();
    m_facts.publicAddress = address;
    m_status.publicAddress = dotted(address);
    m_status.publicStep = address.isNull() ? StepState::Failed : StepState::Done;
    if (address.isNull())
        add(QStringLiteral("STUN: %1").arg(escapeControls(detail)));
    else
        add(QStringLiteral("STUN: %1 sees this machine as %2:%3")
                .arg(server, m_status.publicAddress)
                .arg(port));
    changed();
    decide();
}

void HostSession::decide()
{
    if (!m_routerDone || !m_stunDone)
        return;
    const VerdictOutcome outcome = decideVerdict(m_facts);
    m_status.verdict = outcome.verdict;
    m_status.verdictText = outcome.text;
    m_status.joinAddress = outcome.joinAddress;
    m_status.verdictStep = outcome.verdict == Verdict::Reachable ? StepState::Done : StepState::Failed;
    add(QStringLiteral("Verdict: %1").arg(outcome.text));
    changed();
    if (m_facts.bothMapped && m_facts.stunAnswered && m_status.hairpin != QStringLiteral("checked"))
        checkHairpin();
}

void HostSession::checkHairpin()
{
    if (m_hairpin)
        return;
    m_hairpin = new HairpinCheck(this);
    const int generation = m_generation;
    m_hairpin->run(m_facts.publicAddress, m_local, m_settings.gamePort, [this, generation](bool answered) {
        m_hairpin->deleteLater();
        if (generation != m_generation || m_stopping)
            return;
        const QString before = m_status.hairpin;
        m_status.hairpin = answered ? QStringLiteral("checked") : QStringLiteral("not checked from outside");
        if (m_status.hairpin != before) {
            add(answered
                    ? QStringLiteral("Hairpin: the game answered a search sent to %1:%2 through the router "
                                     "(checked)")
                          .arg(m_status.publicAddress)
                          .arg(m_settings.gamePort)
                    : QStringLiteral("Hairpin: no answer to a search sent to %1:%2 (the router does not "
                                     "loop back, or the game is not hosting yet): not checked from outside")
                          .arg(m_status.publicAddress)
                          .arg(m_settings.gamePort));
            changed();
        }
    });
}

void HostSession::renew()
{
    if (!m_active || m_stopping)
        return;
    const int generation = m_generation;
    for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
        m_active->map(transport, m_settings.gamePort, quint32(m_settings.lease.count()),
                      [this, generation, transport](const MapOutcome& outcome) {
                          if (generation == m_generation && !m_stopping)
                              onRenewed(generation, transport, outcome);
                      });
    }
}

void HostSession::onRenewed(int, Transport transport, const MapOutcome& outcome)
{
    Held& held = heldOf(transport);
    PortMapping& mapping = mappingOf(transport);
    const QString what = QStringLiteral("%1 %2").arg(transportName(transport)).arg(m_settings.gamePort);
    const QString name = protocolName(m_status.protocol);
    if (outcome.kind == MapOutcome::Kind::Mapped) {
        held = {true, outcome.externalPort, outcome.lifetime, false};
        mapping.leaseSeconds = outcome.lifetime;
        mapping.text = QStringLiteral("%1 mapped to %2:%3 (lease %4 s)")
                           .arg(what, m_status.localAddress)
                           .arg(m_settings.gamePort)
                           .arg(outcome.lifetime);
        add(QStringLiteral("%1: %2 renewed (lease %3 s)").arg(name, what).arg(outcome.lifetime));
    } else {
        if (outcome.kind == MapOutcome::Kind::OtherPort)
            removeStray(m_active, transport, outcome.externalPort, QStringLiteral("another port"));
        const QString why =
            outcome.kind == MapOutcome::Kind::OtherPort
                ? QStringLiteral("the router offered port %1 instead").arg(outcome.externalPort)
                : escapeControls(outcome.detail);
        // The old mapping may live on until its lease ends; it is still removed at the end.
        held.failing = true;
        mapping.text = QStringLiteral("%1: renewal failed (%2)").arg(what, why);
        add(QStringLiteral("%1: renewing %2 failed: %3").arg(name, what, why));
    }
    const bool failing = m_udp.failing || m_tcp.failing;
    if (failing && !m_renewalFailing) {
        m_renewalFailing = true;
        m_status.mappingStep = StepState::Failed;
        m_status.verdict = Verdict::Failed;
        m_status.verdictStep = StepState::Failed;
        m_status.joinAddress.clear();
        m_status.verdictText =
            QStringLiteral("The router no longer answers the renewal of port %1: the opening "
                           "ends with its lease. Hosting keeps asking; check the router.")
                .arg(m_settings.gamePort);
        add(QStringLiteral("Verdict: %1").arg(m_status.verdictText));
    } else if (!failing && m_renewalFailing) {
        m_renewalFailing = false;
        m_status.mappingStep = StepState::Done;
        decide();
    }
    // Both answers of a round start the next one once.
    if (!m_renewTimer.isActive()) {
        const qint64 shortest = std::min(m_udp.lease, m_tcp.lease);
        const std::chrono::milliseconds again =
            failing
                ? std::min<std::chrono::milliseconds>(kRenewRetry, std::chrono::milliseconds(shortest * 250))
                : std::chrono::milliseconds(shortest * 500);
        m_renewTimer.start(std::max<std::chrono::milliseconds>(1000ms, again));
    }
    changed();
}

void HostSession::removeStray(PortMapper* mapper, Transport transport, quint16 externalPort,
                              const QString& why)
{
    ++m_removalsInFlight;
    const QString name = protocolName(mapper->protocol());
    mapper->unmap(transport, m_settings.gamePort, externalPort,
                  [this, name, transport, externalPort, why](const UnmapOutcome& outcome) {
                      add(outcome.removed ? QStringLiteral("%1: removed %2 %3 (%4)")
                                                .arg(name, transportName(transport))
                                                .arg(externalPort)
                                                .arg(why)
                                          : QStringLiteral("%1: could not remove %2 %3: %4")
                                                .arg(name, transportName(transport))
                                                .arg(externalPort)
                                                .arg(escapeControls(outcome.detail)));
                      removeDone();
                  });
}

void HostSession::stop()
{
    m_restartAfterStop = false;
    if (!m_running && !m_stopping) {
        callLater(this, [this] { emit stopped(); });
        return;
    }
    if (!m_stopping)
        beginStop();
}

void HostSession::beginStop()
{
    m_stopping = true;
    ++m_generation;
    m_renewTimer.stop();
    m_attempt.reset();
    if (m_stun)
        m_stun->deleteLater();
    if (m_hairpin)
        m_hairpin->deleteLater();
    if (m_active) {
        for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
            Held& held = heldOf(transport);
            if (!held.mapped)
                continue;
            held.mapped = false;
            ++m_removalsInFlight;
            const QString what = QStringLiteral("%1 %2").arg(transportName(transport)).arg(held.externalPort);
            const QString name = protocolName(m_active->protocol());
            m_active->unmap(transport, m_settings.gamePort, held.externalPort,
                            [this, name, what](const UnmapOutcome& outcome) {
                                add(outcome.removed
                                        ? QStringLiteral("%1: %2 removed from the router").arg(name, what)
                                        : QStringLiteral("%1: could not remove %2: %3")
                                              .arg(name, what, escapeControls(outcome.detail)));
                                removeDone();
                            });
        }
    }
    add(QStringLiteral("Hosting: removing what was mapped"));
    if (m_removalsInFlight == 0) {
        callLater(this, [this] {
            if (m_stopping && m_removalsInFlight == 0)
                endStop();
        });
        return;
    }
    m_stopBound.start(kStopBound);
}

void HostSession::removeDone()
{
    --m_removalsInFlight;
    if (m_stopping && m_removalsInFlight == 0)
        endStop();
}

void HostSession::endStop()
{
    if (!m_stopping)
        return;
    m_stopBound.stop();
    m_stopping = false;
    m_running = false;
    m_active = nullptr;
    m_udp = {};
    m_tcp = {};
    m_status.udp = PortMapping{};
    m_status.tcp = PortMapping{};
    m_status.protocol = RouterProtocol::None;
    m_status.verdict = Verdict::Pending;
    m_status.verdictText.clear();
    m_status.joinAddress.clear();
    m_status.hairpin.clear();
    m_status.routerStep = m_status.mappingStep = m_status.publicStep = m_status.verdictStep =
        StepState::Waiting;
    add(QStringLiteral("Hosting stopped"));
    changed();
    if (m_stopFinished)
        m_stopFinished();
    if (m_restartAfterStop) {
        m_restartAfterStop = false;
        begin();
        return;
    }
    emit stopped();
}

void HostSession::finishNow(std::chrono::milliseconds bound)
{
    m_restartAfterStop = false;
    if (!m_running && !m_stopping)
        return;
    QEventLoop loop;
    m_stopFinished = [&loop] { loop.quit(); };
    if (!m_stopping)
        beginStop();
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    // Only the deletes' answers are awaited; input waits for the caller's loop, if any runs again.
    if (m_stopping)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_stopFinished = nullptr;
    if (m_stopping) {
        add(QStringLiteral("The router did not confirm every removal in time: what is left ends with its "
                           "lease."));
        endStop();
    }
}

} // namespace brindock::host
