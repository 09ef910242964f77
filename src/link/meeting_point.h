#pragma once

#include "link/meeting_seal.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <deque>
#include <vector>

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;

namespace brindock::link
{
class BrokerGuard;
}

namespace brindock::link
{

// The MQTT 3.1.1 client of the meeting point, on libmosquitto and the program's one loop: no thread
// of its own. Its broker's name is looked up with QHostInfo first, so the connect never waits for a
// resolver; then libmosquitto connects without blocking, and a read notifier on its socket (a write
// notifier while it has bytes to write) calls loop_read and loop_write, a timer loop_misc for the
// keep-alive. Every callback of libmosquitto only notes what happened; the signals come once the
// library's call has returned, each through the dispatcher, so that a handler may delete this.
//
// While started it stays connected: a broker that cannot be reached, refuses or drops the
// connection is tried again after 1, 2, 4 ... up to 30 s (said by unreachable()), from 1 s again
// once a connection has lasted 30 s. Subscriptions and
// retained messages are made again on every connect. What the broker hands on is bounded: a message
// longer than the bound, or beyond the rate, is dropped and counted; one far over it is left out by
// the BrokerGuard between the library and the broker before the library would hold it whole.
class MeetingPoint : public QObject
{
    Q_OBJECT
public:
    struct Limits {
        int maxMessageBytes = kMaxSealedBytes;
        int messagesPerSecond = 20; // taken from the broker on average...
        int burst = 40;             // ...and at most this many at once
        int maxQueued = 64;         // publishes kept while not connected; the oldest go first
    };
    struct Counts {
        quint64 received = 0;         // handed on by messageReceived
        quint64 droppedOversized = 0; // longer than maxMessageBytes
        quint64 droppedOverRate = 0;  // beyond the rate
    };

    static constexpr int kKeepAliveSeconds = 30;
    static constexpr int kConnectLimitMs = 10000;
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLongestRetryMs = 30000;
    static constexpr int kStopLimitMs = 3000;
    static constexpr int kSteadyMs = 30000; // a connection that lasted this long was a good one

    explicit MeetingPoint(QObject* parent = nullptr);
    MeetingPoint(const Limits& limits, QObject* parent);
    ~MeetingPoint() override;

    // Connects to host:port, and from then on stays connected until stop().
    void start(const QString& host, quint16 port);
    // Sends what is still unconfirmed (up to kStopLimitMs), disconnects, then says stopped().
    void stop();
    bool isConnected() const { return m_connected; }
    Counts counts() const;

    // Subscribes now, and on every connect, until unsubscribed.
    void subscribe(const QByteArray& topic);
    void unsubscribe(const QByteArray& topic);
    // Publishes at QoS 1, now or once connected (at most maxQueued wait). False for a topic MQTT does
    // not take (empty, wildcards) or a payload over the bound.
    bool publish(const QByteArray& topic, const QByteArray& payload);
    // Publishes the payload retained, again on every connect, until clearRetained(), which removes it
    // from the broker (an empty retained message).
    bool setRetained(const QByteArray& topic, const QByteArray& payload);
    void clearRetained(const QByteArray& topic);

signals:
    void connected();
    // Also a retained message, which a subscription brings at once.
    void messageReceived(const QByteArray& topic, const QByteArray& payload);
    // The broker could not be reached, refused, or dropped the connection: why, and when it is
    // tried again. text() says it for the player.
    void unreachable(const QString& why, int retryInSeconds);
    void stopped();

private slots:
    void onLookedUp(const QHostInfo& info);

private:
    struct Publish {
        QByteArray topic;
        QByteArray payload;
        bool retain = false;
    };
    struct Event {
        enum class Kind { Connected, Refused, Message, Lost } kind;
        QByteArray topic;
        QByteArray payload;
        QString why;
    };

    friend struct MeetingPointCallbacks;
    void noteConnect(int rc);
    void noteDisconnect(int rc);
    void noteMessage(const mosquitto_message* message);
    void notePublished(int mid);

    void lookUp();
    void connectTo(const QHostAddress& address);
    void call(int (*operation)(struct mosquitto*, int));
    void afterCall(int rc);
    void deliver();
    void onConnected();
    void fail(const QString& why);
    void tearDown();
    void watchSocket();
    int send(const Publish& publish);
    void finishStop();
    bool takeToken();

    Limits m_limits;
    QString m_host;
    quint16 m_port = 0;
    bool m_started = false;
    bool m_stopping = false;
    bool m_connected = false;
    bool m_delivering = false;
    int m_lookupId = -1;
    int m_retryMs = kFirstRetryMs;
    QElapsedTimer m_connectedFor;
    struct mosquitto* m_mosq = nullptr;
    int m_socket = -1;
    BrokerGuard* m_guard = nullptr;
    quint64 m_guardDropped = 0;
    QString m_guardReason; // why the guard ended the connection
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QTimer m_miscTimer;
    QTimer m_retryTimer;
    QTimer m_attemptLimit;
    QTimer m_stopLimit;
    QSet<QByteArray> m_topics;
    QHash<QByteArray, QByteArray> m_retained;
    QSet<QByteArray> m_clears; // retained messages to remove once connected
    std::deque<Publish> m_queued;
    QSet<int> m_unconfirmed;
    std::vector<Event> m_events;
    Counts m_counts;
    double m_tokens = 0;
    qint64 m_tokensAtMs = 0;
};

// "The meeting point HOST:PORT cannot be reached (why): trying again in N s", for the console.
QString unreachableText(const QString& server, const QString& why, int retryInSeconds);

} // namespace brindock::link
