#pragma once

// The hosting side of a link by code, as the front ends see it: while host mode runs it announces
// itself at the meeting point (retained, sealed with the code's key, with its certificate's
// fingerprint and its candidate addresses), answers each joiner's offer on that joiner's own topic,
// checks the pairs with it and accepts its QUIC connection. Once a joiner has proved the code, its
// searches go to the host's game on this machine (UDP 6112) and the game's answers go back, and each
// of its streams becomes a TCP connection to the host's game (TCP 6112); before that nothing of it
// reaches the game.

#include "base/link_servers.h"
#include "base/ports.h"
#include "base/stun_server.h"
#include "link/candidate_pair.h"
#include "link/join_code.h"
#include "link/meeting_keys.h"
#include "link/meeting_message.h"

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
class LinkSocket;
class MeetingPoint;
class QuicConnection;
class QuicServer;

struct LinkHostSettings {
    MeetServer meet = defaultMeetServer();
    StunServer stun = defaultStunServer();
    // The host's game, where the joiners' searches and streams go.
    QHostAddress gameAddress{QHostAddress::LocalHost};
    quint16 gamePort = kGamePort;
    // How long a joiner's lost path is waited for before its link ends and the joiners list drops it
    // (the joiner tries for as long).
    int pathLostLimitMs = 10000;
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
    // Takes the announcement off the meeting point and ends every link; stopped() follows.
    void stop();

signals:
    void lineAdded(const QString& line);
    void joinersChanged();
    void stopped();

private:
    struct Check {
        QByteArray joinerId;
        std::unique_ptr<ConnectivityChecker> checker;
        std::optional<CandidatePair> pair;
        QElapsedTimer since;
        QElapsedTimer lostFor; // running while the chosen pair is lost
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
    void announce();
    void onMeetingMessage(const QByteArray& topic, const QByteArray& payload);
    void onOffer(const JoinerOffer& offer);
    void onConnectionReady(QuicConnection* connection);
    void onStreamOpened(Link& link, qint64 stream);
    void forgetLink(QuicConnection* connection);
    bool isLinked(const Check* check) const;
    void onPathLost(Check& check);
    void endLostLinks();
    void dropStaleChecks();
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
    QList<Candidate> m_candidates;
    std::vector<std::unique_ptr<Check>> m_checks;
    std::vector<std::unique_ptr<Link>> m_links;
    QSet<QByteArray> m_seenOffers;
    // Runs while a joiner's path is lost.
    QTimer m_lostSweep;
    bool m_stopping = false;
};

} // namespace brindock::link
