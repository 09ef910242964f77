#pragma once

// The joining side of a link by code, as the front ends see it: given the code, it finds the host
// through the meeting point, checks the pairs of candidates, opens the QUIC connection with the
// host's pinned certificate and proves the code. Then it stands for the host on this machine, at two
// loopback endpoints of its own: the local game's search sent to searchPort() goes through the link
// to the host's game and its answers come back from there; a TCP connection to streamPort() becomes a
// stream on the link, a TCP connection to the host's game at the far end. So the window's handlers
// treat it as they treat a host's address.

#include "base/link_servers.h"
#include "base/stun_server.h"
#include "host/stun_message.h"
#include "link/candidate_pair.h"
#include "link/join_code.h"
#include "link/meeting_keys.h"
#include "link/meeting_message.h"
#include "link/quic_path.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QUdpSocket;

namespace brindock::link
{

class CandidateGatherer;
class ConnectivityChecker;
class LinkPortMapping;
class LinkSocket;
class LinkStreamBridge;
class MeetingPoint;
class QuicConnection;

struct JoinSettings {
    MeetServer meet = defaultMeetServer();
    StunServer stun = defaultStunServer();
    // How long the host may take to answer before the player is told (the host not hosting, or
    // another code).
    int hostAnswerLimitMs = 10000;
    // How long a lost path is tried again before the game's connection ends.
    int pathLostLimitMs = 10000;
};

enum class PathState { Searching, Direct, Relayed, None };

// "searching", "direct", "relayed", "none".
QString pathStateWord(PathState state);

class LinkJoinSession : public QObject
{
    Q_OBJECT
public:
    // Throws brindock::Error when the link's socket or the local endpoints cannot be opened.
    LinkJoinSession(const JoinCode& code, JoinSettings settings, QObject* parent = nullptr);
    ~LinkJoinSession() override;

    const JoinCode& code() const { return m_code; }
    PathState state() const { return m_state; }
    // The path as status gives it: "searching", "direct over IPv4 A:P -> B:Q", "none: why".
    QString pathText() const;
    // The link is up: the host proved to hold its certificate, the code proved to the host.
    bool ready() const;

    // The loopback endpoints that stand for the host (127.0.0.1).
    static QHostAddress localAddress() { return QHostAddress(QHostAddress::LocalHost); }
    quint16 searchPort() const;
    quint16 streamPort() const;

    // Datagrams and streams sent through the link since the start.
    quint64 searchesSent() const { return m_searchesSent; }

signals:
    void lineAdded(const QString& line);
    void stateChanged();
    // A search went through the link (the second LED blinks for each).
    void searchSent();

private:
    void onMeetingMessage(const QByteArray& topic, const QByteArray& payload);
    void onGathered();
    // Gathered, and the router's mapping answered or waited for long enough.
    bool readyToOffer() const;
    void offerWhenReady();
    // The gathered candidates and the router's mapping, as offered and checked.
    QList<Candidate> localCandidates() const;
    void sendOffer();
    void onAnswer(const HostAnswer& answer);
    void onPathChosen(const CandidatePair& pair);
    // The QUIC path to a remote endpoint, and the one a packet from there came on.
    PathId pathTo(const QHostAddress& address, quint16 port);
    PathId pathFrom(const host::stun::Endpoint& from);
    // Why no pair works, as far as this side can tell.
    QString noPathText() const;
    void onPathLost();
    void onEstablished();
    void onClosed(const QString& reason);
    void onLocalSearch();
    void onLocalConnection();
    void fail(const QString& why);
    void setState(PathState state, const QString& detail);
    void say(const QString& line);

    JoinCode m_code;
    JoinSettings m_settings;
    CodeKeys m_keys;
    PathState m_state = PathState::Searching;
    QString m_detail;
    std::unique_ptr<LinkSocket> m_socket;
    std::unique_ptr<MeetingPoint> m_meeting;
    std::unique_ptr<CandidateGatherer> m_gatherer;
    std::unique_ptr<LinkPortMapping> m_portMapping;
    // How long the offer waits for the router's mapping: a join stays fast where no router answers.
    QTimer m_mappingWait;
    std::unique_ptr<ConnectivityChecker> m_checker;
    std::unique_ptr<QuicConnection> m_connection;
    std::optional<HostAnnouncement> m_announcement;
    QByteArray m_joinerId;
    QByteArray m_joinerTopic;
    CheckCredentials m_credentials;
    bool m_gathered = false;
    bool m_offered = false;
    bool m_answered = false;
    std::optional<CandidatePair> m_pair;
    struct PathLabel {
        host::stun::Endpoint remote;
        QHostAddress local;
    };
    static constexpr int kMaxPathLabels = 32;
    std::vector<PathLabel> m_pathLabels;
    quint32 m_lastPathLabel = 0;
    HostRelay m_hostRelay = HostRelay::NotNamed;
    QTimer m_answerLimit;
    QTimer m_pathLostLimit;
    // The loopback endpoints, and where the local searches come from (their answers go there).
    std::unique_ptr<QUdpSocket> m_search;
    std::unique_ptr<QTcpServer> m_streams;
    QHostAddress m_searcher;
    quint16 m_searcherPort = 0;
    quint64 m_searchesSent = 0;
};

} // namespace brindock::link
