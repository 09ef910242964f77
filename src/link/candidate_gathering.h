#pragma once

#include "host/stun_message.h"
#include "link/candidate.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <vector>

namespace brindock::link
{

class LinkSocket;

// An address of this machine that a peer may reach: not loopback, link-local, multicast, unspecified
// nor IPv4-mapped. Global IPv6 includes the documentation range 2001:db8::/32 (labs use it).
bool usableHostAddress(const QHostAddress& address);

// The host candidates of a socket on this port at these addresses: the usable ones, each once, IPv6
// before IPv4 (a direct IPv6 path needs no NAT to hold), in the given order within a family.
QList<Candidate> hostCandidates(const QList<QHostAddress>& addresses, quint16 port);

// The addresses of the interfaces that are up, loopback left out.
QList<QHostAddress> interfaceAddresses();

// The candidates of the link's socket: its host candidates at once, then the public address and port
// a STUN server sees it at (a Binding request sent from the link's own socket, so that the mapping is
// the one the checks will use), sent again on a schedule until answered. gathered() is emitted once,
// with whatever was found; a STUN server that does not answer or cannot be found leaves the
// reflexive candidate out and says why in stunError(). Candidates found elsewhere (a mapping on the
// own router, a relayed address) are the caller's to add to the list.
class CandidateGatherer : public QObject
{
    Q_OBJECT
public:
    struct Timing {
        std::vector<std::chrono::milliseconds> resends{
            std::chrono::milliseconds(250), std::chrono::milliseconds(750), std::chrono::milliseconds(1750)};
        std::chrono::milliseconds giveUp{std::chrono::milliseconds(3000)};
        std::chrono::milliseconds nameLookupLimit{std::chrono::milliseconds(3000)};
    };

    CandidateGatherer(LinkSocket* socket, QObject* parent);
    ~CandidateGatherer() override;

    void setTiming(const Timing& timing) { m_timing = timing; }
    // An empty host: no STUN server, the host candidates alone.
    void gather(const QString& stunHost, quint16 stunPort);

    const QList<Candidate>& candidates() const { return m_candidates; }
    const QString& stunError() const { return m_stunError; }

signals:
    void gathered(const QList<brindock::link::Candidate>& candidates);

private slots:
    void onLookedUp(const QHostInfo& info);

private:
    void ask(const QHostAddress& server);
    void send();
    bool onStun(const host::stun::Message& message, const host::stun::Endpoint& from);
    void finish(const QString& error);

    LinkSocket* m_socket;
    quint64 m_stunHandler = 0;
    Timing m_timing;
    QList<Candidate> m_candidates;
    QString m_stunError;
    QString m_host;
    host::stun::Endpoint m_server;
    host::stun::TransactionId m_id{};
    int m_lookupId = -1;
    size_t m_sent = 0;
    bool m_asking = false;
    bool m_done = true;
    QTimer m_timer;
    QTimer m_giveUp;
};

} // namespace brindock::link
