#pragma once

// The hosting side's session: what the front ends (the Host window, TForm1's host mode, headless
// `status`) see of the engine in src/host/. The session finds the router, opens the game's port on it,
// asks a STUN server for the public address and gives the verdict; the front ends show its status and
// its lines and call start(), stop() and finishNow().

#include "host/network_watch.h"
#include "host/transport.h"
#include "host/verdict_facts.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace brindock::host
{

class PortMapper;
class StunClient;
class HairpinCheck;
struct MapOutcome;
struct MapAttempt;
struct PcpNonces;

// How far one step has come; the front ends show each as a LED (Waiting clSilver, Working clYellow,
// Done clLime, Failed clMaroon: host/host_status_text.h, or as the front end decides and documents).
enum class StepState { Waiting, Working, Done, Failed };

enum class RouterProtocol { None, Pcp, NatPmp, Upnp };

// One mapping of the game's port (UDP 6112 or TCP 6112) on the router.
struct PortMapping {
    bool mapped = false;
    quint16 externalPort = 0; // 0 while not mapped
    quint32 leaseSeconds = 0; // as granted
    QString text; // one line for the player: "UDP 6112 mapped to 192.168.1.10:6112 (lease 7200 s)"
                  // or why not: "UDP 6112 is already mapped to 192.168.1.23"
};

enum class Verdict {
    Pending,          // not yet known
    Reachable,        // router's external address == STUN's, both mapped: "Joiners type A.B.C.D"
    BehindAnotherNat, // router's external address private/shared (RFC 1918, 100.64/10) or != STUN's
    NoRouterAnswer,   // no PCP, NAT-PMP or UPnP answer: forward by hand or turn UPnP on
    PortTaken,        // 6112 is mapped to another machine (or only another external port was granted)
    NoStunAnswer,     // the STUN server did not answer; the mapping result still shows
    Failed,           // anything else that stopped it (no default gateway, ...); text says what
};

struct HostStatus {
    QString gateway;      // the default gateway, "192.168.1.1"; empty until found
    QString localAddress; // this machine's address towards it
    RouterProtocol protocol = RouterProtocol::None;
    PortMapping udp;               // external UDP 6112
    PortMapping tcp;               // external TCP 6112
    QString routerExternalAddress; // what the router says its external address is
    QString publicAddress;         // what STUN saw
    Verdict verdict = Verdict::Pending;
    QString verdictText;   // the sentence(s) for the player
    QString joinAddress;   // what joiners type, for Copy; else empty
    QString joinCondition; // when joinAddress reaches the game only on a condition: what the host must
                           // have done ("if you have forwarded UDP and TCP 6112 to this machine")
    QString hairpin;       // "checked", "not checked from outside", or empty while unknown
    StepState routerStep = StepState::Waiting;  // gateway found and a router protocol answered
    StepState mappingStep = StepState::Waiting; // both ports mapped
    StepState publicStep = StepState::Waiting;  // STUN answered
    StepState verdictStep = StepState::Waiting; // verdict Reachable = Done, any other final one = Failed
};

struct HostSettings {
    QString stunHost; // --stun HOST[:PORT] or the settings' default
    quint16 stunPort = 3478;
    quint16 gamePort = 6112; // internal and external port asked for
    std::chrono::seconds lease{7200};
    // Tests may point these elsewhere; empty = find them (default route / this machine's address).
    QString gatewayOverride;
};

// One hosting session: finds the router, maps UDP and TCP 6112 (PCP, then NAT-PMP, then UPnP IGD),
// renews at half the lease, asks STUN once, gives the verdict, looks for the game through the router
// every 5 s until it answers (for an hour at most); removes what it mapped at stop().
// Runs on the one event loop; never blocks it.
class HostSession : public QObject
{
    Q_OBJECT
public:
    explicit HostSession(HostSettings settings, QObject* parent = nullptr);
    ~HostSession() override; // removes what is still mapped, as finishNow() does

    // Starts (or, when running, starts again from the first step: Reset while hosting maps again).
    void start();
    // Removes every mapping it made, then emits stopped(). Waits on the loop (bounded, a few s).
    void stop();
    // For the orderly end, when no loop will run again: sends every delete it can now and waits at
    // most `bound` for the answers, without returning to the caller's loop.
    void finishNow(std::chrono::milliseconds bound);

    bool running() const;
    // Its text, as its lines: what came from outside is in it with its control characters escaped
    // (base/escaped_text.h), once, ready for a terminal.
    const HostStatus& status() const;

signals:
    void lineAdded(const QString& line); // every step and its result, one console line each
    void statusChanged();                // status() changed
    void stopped();                      // stop() is done: nothing it made is left mapped (or told why)

private:
    struct Held {
        bool mapped = false;
        quint16 externalPort = 0;
        quint32 lease = 0;
        bool failing = false; // the last renewal failed
    };

    void begin();
    void tryProtocol(std::size_t index);
    void onAttempt(int generation, std::size_t index, Transport transport, const MapOutcome& outcome);
    void attemptDone(std::size_t index);
    void takeWinner(std::size_t index);
    void routerDone();
    void onStun(const QString& server, const QHostAddress& address, quint16 port, const QString& detail,
                const QString& unusable);
    void decide();
    void checkHairpin();
    void lookAgainAtHairpin();
    void networkGone(const QString& why);
    void networkChanged(const QString& what);
    void renew();
    void onRenewed(int generation, Transport transport, const MapOutcome& outcome);
    std::chrono::milliseconds renewalDelay(bool failing) const;
    void removeStray(PortMapper* mapper, Transport transport, quint16 externalPort, const QString& why);
    // A map request given up on (no answer in time) may still be made by the router: a delete for it
    // now, and again at the end (stop, exit, Reset), as the router may make it after the first one.
    void takeBack(PortMapper* mapper, Transport transport, bool atTheEnd);
    void beginStop();
    // One removal answered (removal), or one map request answered: ends a stop that waits for them.
    void removeDone(bool removal);
    bool stopIsDone() const;
    void endStop();
    void add(const QString& line);
    void changed();
    PortMapping& mappingOf(Transport transport);
    Held& heldOf(Transport transport);

    HostSettings m_settings;
    HostStatus m_status;
    VerdictFacts m_facts;
    bool m_running = false;
    bool m_stopping = false;
    bool m_restartAfterStop = false;
    int m_generation = 0;
    QHostAddress m_gateway;
    QHostAddress m_local;
    std::vector<QPointer<PortMapper>> m_mappers;
    QPointer<PortMapper> m_active;
    std::unique_ptr<MapAttempt> m_attempt;
    std::shared_ptr<PcpNonces> m_pcpNonces;
    Held m_udp;
    Held m_tcp;
    struct GivenUp {
        QPointer<PortMapper> mapper;
        Transport transport = Transport::Udp;
    };
    std::vector<GivenUp> m_givenUp; // taken back again at the end
    bool m_routerDone = false;
    bool m_stunDone = false;
    bool m_renewalFailing = false;
    QPointer<StunClient> m_stun;
    QPointer<HairpinCheck> m_hairpin;
    QTimer m_renewTimer;
    // The hairpin is looked at again until the game answers (it is started after switching on).
    QTimer m_hairpinTimer;
    std::chrono::steady_clock::time_point m_hairpinSince;
    NetworkWatch m_network; // the gateway and this machine's address, while mapped on them
    QTimer m_stopBound;
    int m_removalsInFlight = 0;
    int m_mapRequestsInFlight = 0;
    std::function<void()> m_stopFinished; // finishNow()'s wait
};

} // namespace brindock::host
