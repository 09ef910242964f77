#pragma once

// The link's UDP port opened on this machine's own router, where the router opens ports on request:
// host mode's router protocols (PCP, then NAT-PMP, then UPnP IGD) asked for the link's socket's port
// instead of the game's. What the router gives becomes a mapped candidate, which a peer reaches
// whatever the NAT does with ports (a symmetric NAT included).

#include "link/candidate.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brindock::host
{
class PortMapper;
struct MapOutcome;
struct PcpNonces;
} // namespace brindock::host

namespace brindock::link
{

// The gathered candidates with the mapped one among them, at most `limit` in all. The mapped one
// takes the place of a reflexive candidate of the same address and port (a router that keeps ports
// shows STUN the mapping itself), and is dropped before the host candidates when the list is full.
QList<Candidate> withMappedCandidate(const QList<Candidate>& gathered, const std::optional<Candidate>& mapped,
                                     qsizetype limit);

// While it runs, a mapping of `port` (UDP) on the default gateway: the first protocol that maps it
// wins, its lease is renewed at half its length, and stop() (or the destructor) removes it. A router
// that does not answer, refuses, is not the gateway, or names a private external address (a second
// NAT) gives no candidate; one console line says why. Never blocks the loop but in the destructor,
// which, when the router holds a mapping of this side's, waits a bounded time for it to confirm the
// removal, as host mode does at the end.
class LinkPortMapping : public QObject
{
    Q_OBJECT
public:
    struct Settings {
        std::chrono::seconds lease{7200};
        // How long stop() waits for the router to confirm the removal.
        std::chrono::milliseconds stopBound{3000};
        // Tests may point it elsewhere; empty = the default route's gateway.
        QString gatewayOverride;
    };

    LinkPortMapping(quint16 port, Settings settings, QObject* parent = nullptr);
    ~LinkPortMapping() override;

    void start();
    // Removes what it mapped (and what it asked for and may have been made late); stopped() follows.
    void stop();

    // The mapped candidate, once the router has given one.
    const std::optional<Candidate>& candidate() const { return m_candidate; }
    // Every protocol has answered, or one mapped the port: candidate() holds what there is.
    bool settled() const { return m_settled; }

signals:
    void lineAdded(const QString& line);
    // settled() became true; candidate() may hold the mapped candidate.
    void settledChanged();
    // The mapped candidate came, or its external port changed at a renewal.
    void candidateChanged();
    void stopped();

private:
    void tryProtocol(std::size_t index);
    void onMapped(std::size_t index, const host::MapOutcome& outcome);
    void useExternalAddress(const QHostAddress& address, const QString& detail);
    void notMapped(const QString& why);
    void settle();
    void renew();
    void remove(host::PortMapper* mapper, quint16 externalPort);
    void finishNow(std::chrono::milliseconds bound);
    void pendingDone();
    void endStop();
    std::chrono::milliseconds renewalDelay(bool failing) const;
    QString protocolText() const;

    quint16 m_port;
    Settings m_settings;
    QHostAddress m_gateway;
    std::shared_ptr<host::PcpNonces> m_pcpNonces;
    std::vector<QPointer<host::PortMapper>> m_mappers;
    // The protocol that mapped the port, and what it granted.
    QPointer<host::PortMapper> m_active;
    quint16 m_externalPort = 0;
    quint32 m_lifetime = 0;
    std::optional<Candidate> m_candidate;
    // Requests given up on: the router may yet make them, so they are deleted at the end too.
    std::vector<QPointer<host::PortMapper>> m_givenUp;
    QString m_refusal; // the first refusal's words, for the one line
    bool m_answered = false;
    bool m_settled = false;
    bool m_running = false;
    bool m_stopping = false;
    int m_generation = 0;
    int m_pending = 0; // map and unmap requests a stop waits for
    QTimer m_renewTimer;
    QTimer m_stopBound;
    std::function<void()> m_stopFinished; // the destructor's wait
};

} // namespace brindock::link
