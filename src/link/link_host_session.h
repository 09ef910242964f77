#pragma once

// The hosting side of a link by code, as the front ends see it: while host mode runs it announces
// itself at the meeting point (retained, sealed with the code's key, with its certificate's
// fingerprint and its candidate addresses), answers each joiner's offer on that joiner's own topic,
// checks the pairs with it and accepts its QUIC connection. Once a joiner has proved the code, its
// searches go to the host's game on this machine (UDP 6112) and the game's answers go back, and each
// of its streams becomes a TCP connection to the host's game (TCP 6112); before that nothing of it
// reaches the game.
//
// Given a TURN relay, it allocates there when hosting starts: the relayed address joins the host's
// candidates, each joiner's addresses that the relay can reach get a permission while the joiner is
// checked or linked, and the checks and QUIC packets of a relayed pair go through the allocation
// (ChannelData once the pair is chosen). What goes wrong there is told, and hosting goes on without
// the relay; the allocation is given back when hosting ends.

#include "base/link_servers.h"
#include "base/ports.h"
#include "base/stun_server.h"
#include "link/candidate_pair.h"
#include "link/join_code.h"
#include "link/meeting_keys.h"
#include "link/meeting_message.h"
#include "link/quic_path.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class QUdpSocket;

namespace brindock::link
{

class CandidateGatherer;
class ConnectivityChecker;
class HostIdentity;
class LinkPortMapping;
class LinkSocket;
class MeetingPoint;
class QuicConnection;
class QuicServer;
class TurnClient;

struct LinkHostSettings {
    MeetServer meet = defaultMeetServer();
    StunServer stun = defaultStunServer();
    // The host's game, where the joiners' searches and streams go.
    QHostAddress gameAddress{QHostAddress::LocalHost};
    quint16 gamePort = kGamePort;
    // How long a joiner's lost path is waited for before its link ends and the joiners list drops it
    // (the joiner tries for as long).
    int pathLostLimitMs = 10000;
    // The relay that joins those no direct path reaches, if the host names one.
    std::optional<TurnServer> turn;
};

// One joiner as the Host window and status list it.
struct LinkJoiner {
    QString path; // "direct over IPv4 host A:P -> reflexive B:Q"
    bool relayed = false;
    qint64 secondsThere = 0;
};

// "direct over IPv4 host A:P -> reflexive B:Q, for 12 s": a joiner's line in status and the Host window.
QString joinerText(const LinkJoiner& joiner);

class LinkHostSession : public QObject
{
    Q_OBJECT
public:
    // Joiners that may be checked at once (their offers not yet linked), and offers remembered so
    // that one replayed is not answered again.
    static constexpr int kMaxChecksAtOnce = 16;
    static constexpr int kRememberedOffers = 256;
    // An offer older than this (by the joiner's clock) is an old one replayed.
    static constexpr qint64 kOfferMaxAgeMs = 10 * 60 * 1000;
    static constexpr int kCheckGiveUpMs = 30000;

    // Throws brindock::Error when the link's socket or the host's certificate cannot be made.
    LinkHostSession(const JoinCode& code, LinkHostSettings settings, QObject* parent = nullptr);
    ~LinkHostSession() override;

    const JoinCode& code() const { return m_code; }
    // The joiners linked now, in the order they came.
    QList<LinkJoiner> joiners() const;
    // Where the relay stands, for status and the Host window ("relayed address A:P at USER@HOST:PORT",
    // or what goes wrong there); empty when no relay is named.
    QString relayText() const { return m_relayText; }
    // Takes the announcement off the meeting point and ends every link; stopped() follows.
    void stop();

signals:
    void lineAdded(const QString& line);
    void joinersChanged();
    void relayChanged();
    void stopped();

private:
    struct Check {
        QByteArray joinerId;
        std::unique_ptr<ConnectivityChecker> checker;
        std::optional<CandidatePair> pair;
        QElapsedTimer since;
        QElapsedTimer lostFor;          // running while the chosen pair is lost
        QList<QHostAddress> relayPeers; // the joiner's addresses the relay needs permissions for
    };
    struct Link {
        QPointer<QuicConnection> connection;
        Check* check = nullptr;           // the checks that found its path, and keep it alive
        std::unique_ptr<QUdpSocket> game; // the joiner's searches to the host's game, its answers back
        std::optional<CandidatePair> pair;
        QElapsedTimer since;
    };

    // The local address a QUIC path names: the link's socket is bound to every address and the
    // system picks the source, so one address per family stands for it.
    QHostAddress localSide(const QHostAddress& remote) const;
    void onGathered();
    // The candidates joiners are told: the gathered ones, the router's mapping and the relay's.
    void updateCandidates();
    void announce();
    void onMeetingMessage(const QByteArray& topic, const QByteArray& payload);
    void onOffer(const JoinerOffer& offer);
    void onConnectionReady(QuicConnection* connection);
    void onStreamOpened(Link& link, qint64 stream);
    void onPairChosen(Check& check, const CandidatePair& pair);
    void forgetLink(QuicConnection* connection);
    bool isLinked(const Check* check) const;
    void onPathLost(Check& check);
    void endLostLinks();
    void dropStaleChecks();
    void startRelay();
    void onRelayAllocated();
    void onRelayFailed(const QString& text, bool tryingAgain);
    void onRelayDatagram(const QByteArray& bytes, const QHostAddress& peer, quint16 port);
    void sendPacket(const QByteArray& bytes, const PathId& to);
    void setRelayCandidate(const std::optional<Candidate>& relayed);
    // Permissions for the addresses of the joiners checked or linked now, and none for others.
    void updatePermissions();
    HostRelay relayState() const;
    void say(const QString& line);

    JoinCode m_code;
    LinkHostSettings m_settings;
    CodeKeys m_keys;
    QByteArray m_sessionId;
    std::unique_ptr<HostIdentity> m_identity;
    std::unique_ptr<LinkSocket> m_socket;
    std::unique_ptr<QuicServer> m_server;
    std::unique_ptr<MeetingPoint> m_meeting;
    std::unique_ptr<CandidateGatherer> m_gatherer;
    std::unique_ptr<LinkPortMapping> m_portMapping;
    bool m_gathered = false;
    QList<Candidate> m_candidates;
    std::vector<std::unique_ptr<Check>> m_checks;
    std::vector<std::unique_ptr<Link>> m_links;
    QSet<QByteArray> m_seenOffers;
    // Runs while a joiner's path is lost.
    QTimer m_lostSweep;
    std::unique_ptr<TurnClient> m_turn;
    std::optional<Candidate> m_relayCandidate;
    QList<QHostAddress> m_permitted;
    QString m_relayText;
    bool m_stopping = false;
};

} // namespace brindock::link
