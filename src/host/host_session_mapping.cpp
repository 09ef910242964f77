/*
 * Gets the game port mapped on the router for UDP and TCP, one protocol after another, and keeps
 * the winner's mappings alive. tryProtocol sends both requests, onAttempt stores the answers, and
 * attemptDone, once both are in, hands over to takeWinner or undoes what was made and tries a
 * later mapper. Either way leads to routerDone, which turns the gathered m_facts into the status
 * and calls decide. After a win, renew repeats the requests and onRenewed starts the timer for the
 * next round. Map answers arrive in callbacks that carry m_generation: one that no longer matches
 * must not touch the attempt or the status.
 */
#include "base/escaped_text.h"
#include "base/ipv4_address.h"
#include "host/host_session.h"
#include "host/lease_renewal.h"
#include "host/map_attempt.h"
#include "host/port_mapper.h"
#include "host/verdict.h"

#include <algorithm>

// The router's part of the session: each protocol's try at both ports, the winner's lease renewed,
// and what is of no use taken back.

namespace brindock::host
{

// Both mappings share one timer, so the shorter lease decides. With 3600 s asked for, a UDP lease
// of 0 counts as 3600, and beside a TCP lease of 1800 the figure passed on is 1800 s.
std::chrono::milliseconds HostSession::renewalDelay(bool failing) const
{
    // A router that names no lifetime keeps the mapping for the one asked for.
    const auto granted = [this](quint32 lease) {
        return std::chrono::seconds(lease != 0 ? lease : quint32(m_settings.lease.count()));
    };
    // The host:: is needed: without it the name finds this method, which takes only the flag, and
    // the call does not compile.
    return host::renewalDelay(std::min(granted(m_udp.lease), granted(m_tcp.lease)), failing);
}

void HostSession::tryProtocol(std::size_t index)
{
    // A null slot ends the search just as the end of the list does, so mappers behind it are not
    // reached.
    if (index >= m_mappers.size() || !m_mappers[index]) {
        routerDone();
        return;
    }
    PortMapper* mapper = m_mappers[index];
    add(QStringLiteral("%1: asking %2 for UDP and TCP %3")
            .arg(protocolName(mapper->protocol()), m_status.gateway)
            .arg(m_settings.gamePort));
    m_attempt = std::make_unique<MapAttempt>();
    m_attempt->index = index;
    // The count has to stand at 2 before the first request goes out, or one answer alone could
    // close the attempt.
    m_attempt->pending = 2;
    const int generation = m_generation;
    const auto lease = quint32(m_settings.lease.count());
    for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
        // A stop waits for these too: what the router makes after it is taken back.
        ++m_mapRequestsInFlight;
        // The callback may run after the mapper is gone, hence the QPointer, which then reads as
        // null. The raw pointer of the same name must not be captured in its place.
        mapper->map(
            transport, m_settings.gamePort, lease,
            [this, generation, index, transport, mapper = QPointer<PortMapper>(mapper)](const MapOutcome& o) {
                // Counted down ahead of the checks, so that a late answer leaves the count as
                // well.
                --m_mapRequestsInFlight;
                // A late answer has no attempt to report to: m_attempt may be empty or belong to a
                // newer run. Only what it did on the router matters. A mapping that was made is
                // removed at the port the router gave, and an unsure one gets a delete. Each
                // branch leads to removeDone: with true once the unmap is answered, or at once
                // with false where there is nothing to remove.
                if (generation != m_generation || m_stopping) {
                    if (mapper &&
                        (o.kind == MapOutcome::Kind::Mapped || o.kind == MapOutcome::Kind::OtherPort))
                        removeStray(mapper, transport, o.externalPort, QStringLiteral("made after the stop"));
                    else if (mapper && o.unsure)
                        takeBack(mapper, transport, true);
                    else
                        removeDone(false);
                    return;
                }
                // Unsure means that the router may still make the mapping after we stopped
                // waiting. The delete goes out now, and the outcome still counts in the attempt
                // below.
                if (o.unsure)
                    takeBack(mapper, transport, false);
                onAttempt(generation, index, transport, o);
            });
    }
}

// Logs one transport's answer and files it in the attempt. m_attempt must be the one the answer
// was asked for: the generation check in tryProtocol sees to that, together with the next attempt
// starting only when both answers are in.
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
        // Removed at once, whatever the other transport gets. attemptDone removes only outcomes of
        // kind Mapped, so this port is not deleted a second time there.
        removeStray(mapper, transport, outcome.externalPort, QStringLiteral("another port"));
        break;
    case MapOutcome::Kind::Taken:
        // The holder is the router's own text, so control characters are escaped before it reaches
        // the log.
        add(outcome.holder.isEmpty()
                ? QStringLiteral("%1: %2 is already mapped to another machine").arg(name, what)
                : QStringLiteral("%1: %2 is already mapped to %3")
                      .arg(name, what, escapeControls(outcome.holder)));
        break;
    case MapOutcome::Kind::Refused:
        add(QStringLiteral("%1: %2 refused: %3").arg(name, what, escapeControls(outcome.detail)));
        break;
    case MapOutcome::Kind::NoAnswer:
        add(QStringLiteral("%1: %2: %3%4")
                .arg(name, what, escapeControls(outcome.detail),
                     outcome.unsure ? QStringLiteral(" (a delete follows, should the router make it late)")
                                    : QString()));
        break;
    }
    (transport == Transport::Udp ? m_attempt->udp : m_attempt->tcp) = outcome;
    // The outcome has to be stored before this, as attemptDone reads both. The count goes 2, 1, 0
    // whichever transport answers first.
    if (--m_attempt->pending == 0)
        attemptDone(index);
}

// Judges the protocol by its two answers together. There are three ways out: another device
// answered, both ports were mapped, or anything else. The first and the last go on to a later
// mapper.
void HostSession::attemptDone(std::size_t index)
{
    // Copied out so that m_attempt can be emptied before any way out is taken, since tryProtocol
    // fills it with a new attempt.
    const MapAttempt attempt = *m_attempt;
    m_attempt.reset();
    PortMapper* mapper = m_mappers[index];
    const bool udpMapped = attempt.udp.kind == MapOutcome::Kind::Mapped;
    const bool tcpMapped = attempt.tcp.kind == MapOutcome::Kind::Mapped;
    const QHostAddress device = mapper->device();
    // A mapper that names no device passes this check. On a mismatch the method returns before the
    // facts are gathered, so a refusal or a taken port on some other device is not reported as the
    // router's.
    if (!device.isNull() && device.toIPv4Address() != m_gateway.toIPv4Address()) {
        // Not the router: whatever it says, joiners come through the gateway. What it made goes.
        if (udpMapped || tcpMapped) {
            m_facts.otherDevice = dottedAddress(device);
            add(QStringLiteral("%1: the device at %2 that answered is not the router (%3): what it mapped is "
                               "taken back")
                    .arg(protocolName(mapper->protocol()), m_facts.otherDevice, m_status.gateway));
        }
        const QString why = QStringLiteral("not the router");
        if (udpMapped)
            removeStray(mapper, Transport::Udp, attempt.udp.externalPort, why);
        if (tcpMapped)
            removeStray(mapper, Transport::Tcp, attempt.tcp.externalPort, why);
        tryProtocol(index + 1);
        return;
    }
    if (udpMapped && tcpMapped) {
        // The lease is stored as granted, 0 included; renewalDelay puts the configured one in its
        // place when it reckons the timer.
        m_udp = {true, attempt.udp.externalPort, attempt.udp.lifetime};
        m_tcp = {true, attempt.tcp.externalPort, attempt.tcp.lifetime};
        // takeWinner asks for the address again. The one noted here stands if that answer brings
        // none.
        if (!attempt.udp.externalAddress.isNull())
            m_facts.routerExternal = attempt.udp.externalAddress;
        takeWinner(index);
        return;
    }
    // The facts add up over the protocols tried. Any outcome but NoAnswer shows that the router
    // answers, even if the other transport got silence. The last holder named replaces earlier
    // ones, while the first refusal is kept: if two protocols are refused in turn, the reason
    // shown is the first one's.
    for (const MapOutcome* outcome : {&attempt.udp, &attempt.tcp}) {
        if (outcome->kind != MapOutcome::Kind::NoAnswer)
            m_facts.routerAnswered = true;
        // An offer of another port counts as taken too, because the wanted one was not given.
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
    std::size_t next = index + 1;
    // NAT-PMP listens where PCP does: a router that refused PCP's port has no NAT-PMP either.
    const bool portClosed = attempt.udp.nothingListens || attempt.tcp.nothingListens;
    // With PCP at index 0 and NAT-PMP at 1, a closed port moves next from 1 to 2. The skip relies
    // on the two being neighbours in that order; otherwise NAT-PMP is asked like the rest.
    if (portClosed && mapper->protocol() == RouterProtocol::Pcp && next < m_mappers.size() &&
        m_mappers[next] && m_mappers[next]->protocol() == RouterProtocol::NatPmp) {
        add(QStringLiteral("NAT-PMP: not asked: nothing listens on the router's UDP 5351"));
        ++next;
    }
    // next may lie past the last mapper here; tryProtocol then goes to routerDone.
    tryProtocol(next);
}

// Call it only once m_udp and m_tcp are filled, since the status entries are built from them.
void HostSession::takeWinner(std::size_t index)
{
    m_active = m_mappers[index];
    m_status.protocol = m_active->protocol();
    m_facts.routerAnswered = true;
    m_facts.bothMapped = true;
    // An earlier protocol may have found the port taken. That must not linger as the reason once a
    // later one has mapped it.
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
    // Started before the address is asked for, so the lease is looked after however long that
    // answer takes.
    m_renewTimer.start(renewalDelay(false));
    const int generation = m_generation;
    // The address is an extra: without one the reason is logged and the mappings still count.
    // routerDone waits for this answer, so the status it writes already has the address if there
    // is one.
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

// Comes from tryProtocol when no mapper is left, or from takeWinner. The two steps are judged
// apart: a router that answers but refuses gives a router step of Done and a mapping step of
// Failed.
void HostSession::routerDone()
{
    m_routerDone = true;
    m_status.routerStep = m_facts.routerAnswered ? StepState::Done : StepState::Failed;
    m_status.mappingStep = m_facts.bothMapped ? StepState::Done : StepState::Failed;
    m_status.routerExternalAddress = dottedAddress(m_facts.routerExternal);
    if (!m_facts.routerExternal.isNull())
        add(QStringLiteral("%1: the router's external address is %2")
                .arg(protocolName(m_status.protocol), m_status.routerExternalAddress));
    if (!m_facts.bothMapped) {
        // The most telling fact goes first: a taken port, then an answer without a mapping, then
        // silence. If one protocol got no answer and the next found the port held, the text speaks
        // of the holder.
        const QString why =
            m_facts.portTaken
                ? (m_facts.holder.isEmpty() ? QStringLiteral("is already mapped to another machine")
                                            : QStringLiteral("is already mapped to %1").arg(m_facts.holder))
            : m_facts.routerAnswered ? QStringLiteral("not mapped (%1)").arg(m_facts.routerRefusal)
                                     : QStringLiteral("not mapped: the router did not answer");
        for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
            PortMapping& mapping = mappingOf(transport);
            // Assigned afresh so that no mapped flag, port or lease from before stays beside the
            // failure text.
            mapping = PortMapping{};
            mapping.text =
                QStringLiteral("%1 %2 %3").arg(transportName(transport)).arg(m_settings.gamePort).arg(why);
        }
    }
    changed();
    decide();
}

// Runs one round on the winning protocol alone. A failure here does not send the session back to
// tryProtocol.
void HostSession::renew()
{
    if (!m_active || m_stopping)
        return;
    // The game may have been started since the last look (it is started after switching on).
    if (m_facts.stunAnswered && m_status.hairpin != QStringLiteral("checked"))
        checkHairpin();
    const int generation = m_generation;
    for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
        // The same request as in tryProtocol, with the same port and lease. UDP and TCP are
        // answered separately, so onRenewed handles one transport at a time.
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
        // The closing false clears this transport's earlier failure; the other one's flag is left
        // alone.
        held = {true, outcome.externalPort, outcome.lifetime, false};
        mapping.leaseSeconds = outcome.lifetime;
        mapping.text = QStringLiteral("%1 mapped to %2:%3 (lease %4 s)")
                           .arg(what, m_status.localAddress)
                           .arg(m_settings.gamePort)
                           .arg(outcome.lifetime);
        add(QStringLiteral("%1: %2 renewed (lease %3 s)").arg(name, what).arg(outcome.lifetime));
    } else {
        // Only the newly offered port is removed. held keeps the earlier port, which is the one to
        // delete at the end.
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
    // Only a change of state acts here. If UDP fails, the verdict turns Failed once; a good TCP
    // answer in that round changes nothing, as m_udp.failing is still set. When both flags are
    // clear again, the branch below runs once.
    if (failing && !m_renewalFailing) {
        m_renewalFailing = true;
        m_status.mappingStep = StepState::Failed;
        m_status.verdict = Verdict::Failed;
        m_status.verdictStep = StepState::Failed;
        m_status.joinAddress.clear();
        m_status.joinCondition.clear();
        m_status.verdictText = renewalFailedText(m_settings.gamePort);
        add(QStringLiteral("Verdict: %1").arg(m_status.verdictText));
    } else if (!failing && m_renewalFailing) {
        m_renewalFailing = false;
        m_status.mappingStep = StepState::Done;
        // The join address and its condition were cleared when the failure began, so the verdict
        // has to be worked out anew.
        decide();
    }
    // Both answers of a round start the next one once.
    if (!m_renewTimer.isActive())
        m_renewTimer.start(renewalDelay(failing));
    changed();
}

// The callback has no generation check, unlike those for mapping, so that removeDone is reached
// even when the session has stopped meanwhile.
void HostSession::removeStray(PortMapper* mapper, Transport transport, quint16 externalPort,
                              const QString& why)
{
    ++m_removalsInFlight;
    // Taken now because the callback does not hold the mapper and so does not depend on it still
    // being there.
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
                      removeDone(true);
                  });
}

// Deletes a mapping that may or may not exist. No answer named an external port, so the game port
// is used for both sides.
void HostSession::takeBack(PortMapper* mapper, Transport transport, bool atTheEnd)
{
    // One entry is kept for each mapper and transport: a second unsure answer for the same pair
    // sends another delete but adds nothing to the list. With atTheEnd set, nothing is noted.
    if (!atTheEnd) {
        const bool known = std::any_of(m_givenUp.cbegin(), m_givenUp.cend(), [&](const GivenUp& given) {
            return given.mapper == mapper && given.transport == transport;
        });
        if (!known)
            m_givenUp.push_back({mapper, transport});
    }
    ++m_removalsInFlight;
    const QString name = protocolName(mapper->protocol());
    const quint16 port = m_settings.gamePort;
    // Told only when the router confirms: a router that never answered has nothing to say here.
    mapper->unmap(transport, port, port, [this, name, transport, port](const UnmapOutcome& outcome) {
        if (outcome.removed)
            add(QStringLiteral("%1: %2 %3 taken back (asked for, not answered in time)")
                    .arg(name, transportName(transport))
                    .arg(port));
        removeDone(true);
    });
}

} // namespace brindock::host
