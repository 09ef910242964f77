/*
 * Runs one hosting session as a chain of callbacks on the event loop. begin() finds the gateway
 * and this machine's address, then starts the router protocols and the STUN query side by side;
 * decide() gives the verdict once both have reported, and may start the hairpin checks. Ending
 * goes through beginStop(), which sends the deletes, and endStop(), which runs when no request is
 * outstanding or the time is up. A restart takes the same path and calls begin() at its end.
 * m_generation rises at begin() and at beginStop(), so answers that belong to an earlier run can
 * be told apart and dropped.
 */
#include "host/host_session.h"

#include "base/dispatch.h"
#include "base/escaped_text.h"
#include "base/ipv4_address.h"
#include "host/call_later.h"
#include "host/default_gateway.h"
#include "host/hairpin_check.h"
#include "host/map_attempt.h"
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
// How often, and for how long after the verdict, the hairpin is looked at again while the game does
// not answer: the player starts the game after switching on, and may take a while.
constexpr auto kHairpinLookAgainEvery = 5s;
constexpr auto kHairpinLookAgainFor = 1h;

} // namespace

HostSession::HostSession(HostSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings))
{
    m_renewTimer.setSingleShot(true);
    brindock::bind(&m_renewTimer, &QTimer::timeout, this, [this] { renew(); });
    // Left repeating, unlike the two single-shot timers: one start in decide() brings a look every
    // 5 s until lookAgainAtHairpin() or beginStop() stops it.
    brindock::bind(&m_hairpinTimer, &QTimer::timeout, this, [this] { lookAgainAtHairpin(); });
    brindock::bind(&m_network, &NetworkWatch::gone, this, [this](const QString& why) { networkGone(why); });
    brindock::bind(&m_network, &NetworkWatch::changed, this,
                   [this](const QString& what) { networkChanged(what); });
    m_stopBound.setSingleShot(true);
    // Ends the stop although answers are still outstanding, so a silent router cannot hold up
    // stopped() or a restart.
    brindock::bind(&m_stopBound, &QTimer::timeout, this, [this] {
        add(QStringLiteral("The router did not confirm every removal in time: what is left ends with its "
                           "lease."));
        endStop();
    });
}

HostSession::~HostSession()
{
    // The wait needs an event loop, and so an application object. It runs while the members and
    // the signal connections still exist, so the last lines can still be emitted.
    if (QCoreApplication::instance())
        finishNow(std::chrono::duration_cast<std::chrono::milliseconds>(kStopBound));
}

// Stays true while a stop is under way: endStop() clears it, not beginStop().
bool HostSession::running() const
{
    return m_running;
}

const HostStatus& HostSession::status() const
{
    return m_status;
}

// The line goes out unchanged, so text from outside must be escaped before it gets here.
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

// Held is the session's own record of a mapping, with the external port that beginStop() has to
// delete; the PortMapping from mappingOf() is what the front ends show.
HostSession::Held& HostSession::heldOf(Transport transport)
{
    return transport == Transport::Udp ? m_udp : m_tcp;
}

void HostSession::start()
{
    if (m_running || m_stopping) {
        // Again from the first step: what is mapped goes first, so nothing is left behind.
        m_restartAfterStop = true;
        // When a stop is already under way the flag alone is enough: endStop() sees it and calls
        // begin() instead of emitting stopped().
        if (!m_stopping)
            beginStop();
        return;
    }
    begin();
}

// Expects that no run is active and that the deletes of the previous one have been sent, since it
// forgets the Held records and the given-up requests.
void HostSession::begin()
{
    ++m_generation;
    m_running = true;
    m_status = HostStatus{};
    m_facts = VerdictFacts{};
    m_facts.gamePort = m_settings.gamePort;
    m_udp = {};
    m_tcp = {};
    m_givenUp.clear();
    m_routerDone = false;
    m_stunDone = false;
    m_renewalFailing = false;
    m_active = nullptr;
    // deleteLater() and not delete: a mapper's own unmap answer can lead here through removeDone()
    // and endStop(), so the mapper may still be on the call stack.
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
            problem =
                QStringLiteral("%1 is not an IPv4 address").arg(escapeControls(m_settings.gatewayOverride));
            // A null gateway sends a bad override into the same failure branch below as a missing
            // default route.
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
            problem = QStringLiteral("no route to the gateway %1").arg(dottedAddress(m_gateway));
    }
    // Neither the router nor STUN is asked on this path. Both done flags are set by hand, as
    // decide() would otherwise wait for answers that never come. The session still counts as
    // running, so a later start() or stop() goes through beginStop().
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
    m_facts.gateway = dottedAddress(m_gateway);
    m_facts.localAddress = dottedAddress(m_local);
    m_status.gateway = dottedAddress(m_gateway);
    m_status.localAddress = m_facts.localAddress;
    add(QStringLiteral("Default gateway %1, this machine %2").arg(m_status.gateway, m_status.localAddress));
    m_network.start(m_gateway, m_local, !m_settings.gatewayOverride.isEmpty());
    changed();

    // Made once and kept over restarts: PCP ties a mapping to the nonce it was requested with, so
    // the mappers of a later run share the store of the earlier ones.
    if (!m_pcpNonces)
        m_pcpNonces = std::make_shared<PcpNonces>();
    m_mappers = makeMappers(m_gateway, m_local, m_pcpNonces, this);
    for (const auto& mapper : m_mappers)
        mapper->prepare();
    // The STUN query below does not wait for this; m_routerDone and m_stunDone bring the two
    // together in decide(), whichever comes last.
    tryProtocol(0);

    m_status.publicStep = StepState::Working;
    m_stun = new StunClient(this);
    // Example: the first run is generation 1. A restart makes it 2 in beginStop() and 3 in
    // begin(), so a STUN answer still carrying 1 is ignored.
    const int generation = m_generation;
    add(QStringLiteral("Asking the STUN server %1:%2 for the public address")
            .arg(escapeControls(m_settings.stunHost))
            .arg(m_settings.stunPort));
    m_stun->ask(m_settings.stunHost, m_settings.stunPort,
                [this, generation](const StunClient::Result& result) {
                    if (generation == m_generation && !m_stopping)
                        onStun(result.server, result.publicAddress, result.publicPort, result.detail,
                               result.unusable);
                });
    changed();
}

void HostSession::onStun(const QString& server, const QHostAddress& address, quint16 port,
                         const QString& detail, const QString& unusable)
{
    // Set for a failed query too, or a silent server would hold back the verdict. A null address
    // is what marks the failure.
    m_stunDone = true;
    m_facts.stunAnswered = !address.isNull();
    m_facts.stunUnusable = escapeControls(unusable);
    m_facts.publicAddress = address;
    m_status.publicAddress = dottedAddress(address);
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
    // With the network gone the verdict says so until it is back, whatever answers come meanwhile.
    if (!m_routerDone || !m_stunDone || m_network.lost())
        return;
    const VerdictOutcome outcome = decideVerdict(m_facts);
    m_status.verdict = outcome.verdict;
    m_status.verdictText = outcome.text;
    m_status.joinAddress = outcome.joinAddress;
    m_status.joinCondition = outcome.joinCondition;
    m_status.verdictStep = outcome.verdict == Verdict::Reachable ? StepState::Done : StepState::Failed;
    add(QStringLiteral("Verdict: %1").arg(outcome.text));
    changed();
    // A search through the router makes sense only with both ports mapped and a public address to
    // send it to. The status text doubles as the state here: the literal must stay the same as in
    // checkHairpin() and lookAgainAtHairpin(), or the checks go on after an answer.
    if (m_facts.bothMapped && m_facts.stunAnswered && m_status.hairpin != QStringLiteral("checked")) {
        checkHairpin();
        m_hairpinSince = std::chrono::steady_clock::now();
        m_hairpinTimer.start(kHairpinLookAgainEvery);
    }
}

void HostSession::lookAgainAtHairpin()
{
    // The steady clock keeps the hour right when the system time is changed. At one tick every 5 s
    // this allows about 720 looks.
    if (m_stopping || m_status.hairpin == QStringLiteral("checked") ||
        std::chrono::steady_clock::now() - m_hairpinSince >= kHairpinLookAgainFor) {
        m_hairpinTimer.stop();
        return;
    }
    checkHairpin();
}

void HostSession::checkHairpin()
{
    // One check at a time: a tick that finds the previous one still waiting does nothing.
    if (m_hairpin)
        return;
    auto* check = new HairpinCheck(this);
    m_hairpin = check;
    const int generation = m_generation;
    check->run(m_facts.publicAddress, m_local, m_settings.gamePort, [this, check, generation](bool answered) {
        check->deleteLater();
        // By now beginStop() may have cleared the pointer and a new run set it to another check,
        // which must not be forgotten here.
        if (m_hairpin == check)
            m_hairpin = nullptr;
        if (generation != m_generation || m_stopping)
            return;
        // Reported only when the result changes; otherwise a game that is not running would add
        // the same line every 5 s.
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

// Leaves m_running and the Held records alone, so the restart in networkChanged() still passes
// through beginStop() and sends deletes for the old mappings.
void HostSession::networkGone(const QString& why)
{
    // The router's mapping leads to an address this machine no longer has, or through a gateway no
    // longer there: no joiner reaches the game, and a renewal would only say so an hour on.
    m_renewTimer.stop();
    m_status.mappingStep = StepState::Failed;
    m_status.verdict = Verdict::Failed;
    m_status.verdictStep = StepState::Failed;
    m_status.joinAddress.clear();
    m_status.verdictText = QStringLiteral("The network is gone (%1): joiners cannot reach this machine. "
                                          "Hosting asks the router again when it is back.")
                               .arg(why);
    add(QStringLiteral("Network: gone (%1)").arg(why));
    add(QStringLiteral("Verdict: %1").arg(m_status.verdictText));
    changed();
}

void HostSession::networkChanged(const QString& what)
{
    // Mapped again from the first step: what the router holds for the old address goes first.
    add(QStringLiteral("Network: %1: asking the router again").arg(what));
    start();
}

void HostSession::stop()
{
    // The last call wins: a stop() during a restart cancels the new run, and the stop under way
    // then ends with stopped().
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
    // Set before any delete goes out, so that answers arriving from here on are seen as belonging
    // to a stopped run.
    m_stopping = true;
    ++m_generation;
    m_renewTimer.stop();
    m_hairpinTimer.stop();
    m_network.stop();
    if (m_attempt) {
        // A protocol's try half answered: what it mapped already is taken back too.
        PortMapper* mapper = m_mappers[m_attempt->index];
        for (const auto& [transport, outcome] :
             {std::pair{Transport::Udp, m_attempt->udp}, std::pair{Transport::Tcp, m_attempt->tcp}}) {
            if (mapper && outcome.kind == MapOutcome::Kind::Mapped)
                removeStray(mapper, transport, outcome.externalPort,
                            QStringLiteral("mapped before the stop"));
        }
        // Dropped only after the loop above has read its index and outcomes. A transport without
        // an answer yet has nothing to delete there; stopIsDone() waits for m_mapRequestsInFlight
        // as well.
        m_attempt.reset();
    }
    if (m_stun)
        m_stun->deleteLater();
    if (m_hairpin)
        m_hairpin->deleteLater();
    // Cleared at once because deleteLater() keeps the objects until the loop comes round, and a
    // leftover m_hairpin would make checkHairpin() return early in the next run.
    m_stun = nullptr;
    m_hairpin = nullptr;
    if (m_active) {
        for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
            Held& held = heldOf(transport);
            if (!held.mapped)
                continue;
            held.mapped = false;
            // Counted before the request is sent. With UDP and TCP both mapped the count reaches
            // 2, and the second answer brings it to 0 and ends the stop.
            ++m_removalsInFlight;
            // Put into text now, as the answer may come after endStop() has cleared Held and
            // m_active.
            const QString what = QStringLiteral("%1 %2").arg(transportName(transport)).arg(held.externalPort);
            const QString name = protocolName(m_active->protocol());
            m_active->unmap(transport, m_settings.gamePort, held.externalPort,
                            [this, name, what](const UnmapOutcome& outcome) {
                                add(outcome.removed
                                        ? QStringLiteral("%1: %2 removed from the router").arg(name, what)
                                        : QStringLiteral("%1: could not remove %2: %3")
                                              .arg(name, what, escapeControls(outcome.detail)));
                                // A refused delete counts as answered too; it is reported, but
                                // does not hold up the stop.
                                removeDone(true);
                            });
        }
    }
    // Walks a copy, so the loop stays valid should takeBack() change the list.
    for (const GivenUp& given : std::vector<GivenUp>(m_givenUp)) {
        if (given.mapper)
            takeBack(given.mapper, given.transport, true);
    }
    add(QStringLiteral("Hosting: removing what was mapped"));
    if (stopIsDone()) {
        // With nothing to wait for, the end is still put off to the next pass, so stopped() or the
        // new run does not start inside the caller's own call. The state is tested again there, as
        // the stop may have ended by then.
        callLater(this, [this] {
            if (m_stopping && stopIsDone())
                endStop();
        });
        return;
    }
    m_stopBound.start(kStopBound);
}

// With false no count changes here; it only tests whether the stop can end. An answer that comes
// after the time ran out lowers the count and does nothing more, unless another stop is under way.
void HostSession::removeDone(bool removal)
{
    if (removal)
        --m_removalsInFlight;
    if (m_stopping && stopIsDone())
        endStop();
}

bool HostSession::stopIsDone() const
{
    return m_removalsInFlight == 0 && m_mapRequestsInFlight == 0;
}

void HostSession::endStop()
{
    // The last answer, the timer, the posted call and finishNow() can each get here; the first
    // ends the stop and the others return.
    if (!m_stopping)
        return;
    m_stopBound.stop();
    m_stopping = false;
    m_running = false;
    m_active = nullptr;
    m_udp = {};
    m_tcp = {};
    m_givenUp.clear();
    m_status.udp = PortMapping{};
    m_status.tcp = PortMapping{};
    m_status.protocol = RouterProtocol::None;
    m_status.verdict = Verdict::Pending;
    m_status.verdictText.clear();
    m_status.joinAddress.clear();
    m_status.joinCondition.clear();
    m_status.hairpin.clear();
    m_status.routerStep = m_status.mappingStep = m_status.publicStep = m_status.verdictStep =
        StepState::Waiting;
    add(QStringLiteral("Hosting stopped"));
    changed();
    if (m_stopFinished)
        m_stopFinished();
    // A restart does not emit stopped(), so listeners hear it only when the session stays down.
    if (m_restartAfterStop) {
        m_restartAfterStop = false;
        begin();
        return;
    }
    emit stopped();
}

// Joins a stop already under way instead of starting a second one, and drops any restart waiting
// for it.
void HostSession::finishNow(std::chrono::milliseconds bound)
{
    m_restartAfterStop = false;
    if (!m_running && !m_stopping)
        return;
    QEventLoop loop;
    // Refers to the local loop, so it has to be reset before this method returns; a later
    // endStop() would otherwise call into a destroyed object.
    m_stopFinished = [&loop] { loop.quit(); };
    if (!m_stopping)
        beginStop();
    // Tied to the loop, the timer cannot fire after it is gone. The loop is entered only while the
    // stop is still open: a quit() before exec() has no effect, and the wait would last the whole
    // bound.
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    // Only the deletes' answers are awaited; input waits for the caller's loop, if any runs again.
    if (m_stopping)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    m_stopFinished = nullptr;
    // Still set means that the bound ran out first; endStop() then resets the session without the
    // missing answers.
    if (m_stopping) {
        add(QStringLiteral("The router did not confirm every removal in time: what is left ends with its "
                           "lease."));
        endStop();
    }
}

} // namespace brindock::host
