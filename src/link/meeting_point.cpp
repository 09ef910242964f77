#include "link/meeting_point.h"

#include "base/dispatch.h"
#include "link/broker_guard.h"

#include <QDateTime>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>

namespace brindock::link
{

namespace
{

// libmosquitto's start (its socket library on Windows), once for the program; its end would undo it
// for every client, so it is left to the program's end.
void ensureLibrary()
{
    static const int started = mosquitto_lib_init();
    Q_UNUSED(started);
}

QString errorText(int rc, int savedErrno)
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// A packet's room beyond its payload: the fixed header, the topic (ours are under 60 bytes, but a
// broker's wildcard-free topics may be longer) and the packet id.
constexpr int kPacketOverhead = 512;

// What the broker hands on comes at QoS 0, so that the guard may leave out a message over the bound
// without an answer owed for it. The session is clean, so QoS 1 would bring nothing more: a message
// in flight when a connection ends is gone either way, and TCP loses nothing while it lasts.
constexpr int kSubscribeQos = 0;

// A topic as MQTT takes it: not empty, no NUL, valid UTF-8, and wildcards only in a subscription.
bool validTopic(const QByteArray& topic, bool subscription)
{
    if (topic.isEmpty() || topic.contains('\0'))
        return false;
    const int rc = subscription ? mosquitto_sub_topic_check(topic.constData())
                                : mosquitto_pub_topic_check(topic.constData());
    return rc == MOSQ_ERR_SUCCESS &&
           mosquitto_validate_utf8(topic.constData(), int(topic.size())) == MOSQ_ERR_SUCCESS;
}

// The most reads of the socket for one notice of it: a broker's flood does not hold the loop.
constexpr int kReadPasses = 64;

// libmosquitto leaves errno at EAGAIN (on Windows WSAEWOULDBLOCK, which it copies there) when the
// socket had nothing more.
bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == 10035;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// The C callbacks: each notes what came through the dispatcher, so that nothing thrown crosses into
// libmosquitto, and does nothing else; the signals come after the library's call (deliver()).
struct MeetingPointCallbacks {
    static MeetingPoint* self(void* object) { return static_cast<MeetingPoint*>(object); }
    static void onConnect(struct mosquitto*, void* object, int rc)
    {
        brindock::dispatch([&] { self(object)->noteConnect(rc); });
    }
    static void onDisconnect(struct mosquitto*, void* object, int rc)
    {
        brindock::dispatch([&] { self(object)->noteDisconnect(rc); });
    }
    static void onMessage(struct mosquitto*, void* object, const mosquitto_message* message)
    {
        brindock::dispatch([&] { self(object)->noteMessage(message); });
    }
    static void onPublish(struct mosquitto*, void* object, int mid)
    {
        brindock::dispatch([&] { self(object)->notePublished(mid); });
    }
};

MeetingPoint::MeetingPoint(QObject* parent) : MeetingPoint(Limits{}, parent) {}

MeetingPoint::MeetingPoint(const Limits& limits, QObject* parent) : QObject(parent), m_limits(limits)
{
    ensureLibrary();
    m_tokens = m_limits.burst;
    m_tokensAtMs = nowMs();
    m_miscTimer.setInterval(1000);
    m_retryTimer.setSingleShot(true);
    m_attemptLimit.setSingleShot(true);
    m_stopLimit.setSingleShot(true);
    brindock::bind(&m_miscTimer, &QTimer::timeout, this, [this] { call(nullptr); });
    brindock::bind(&m_retryTimer, &QTimer::timeout, this, [this] { lookUp(); });
    brindock::bind(&m_attemptLimit, &QTimer::timeout, this,
                   [this] { fail(QStringLiteral("no answer within %1 s").arg(kConnectLimitMs / 1000)); });
    brindock::bind(&m_stopLimit, &QTimer::timeout, this, [this] { finishStop(); });
}

MeetingPoint::~MeetingPoint()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    tearDown();
}

void MeetingPoint::start(const QString& host, quint16 port)
{
    tearDown();
    m_host = host;
    m_port = port;
    m_started = true;
    m_stopping = false;
    m_retryMs = kFirstRetryMs;
    lookUp();
}

void MeetingPoint::stop()
{
    if (!m_started)
        return;
    m_stopping = true;
    m_retryTimer.stop();
    if (!m_connected || m_unconfirmed.isEmpty()) {
        QTimer::singleShot(0, this, [this] { brindock::dispatch([this] { finishStop(); }); });
        return;
    }
    m_stopLimit.start(kStopLimitMs);
}

void MeetingPoint::finishStop()
{
    if (!m_stopping)
        return;
    m_stopLimit.stop();
    if (m_mosq && m_connected) {
        // Queues DISCONNECT and writes it at once where the socket takes it.
        mosquitto_disconnect(m_mosq);
    }
    tearDown();
    m_started = false;
    m_stopping = false;
    emit stopped();
}

void MeetingPoint::subscribe(const QByteArray& topic)
{
    if (!validTopic(topic, true) || m_topics.contains(topic))
        return;
    m_topics.insert(topic);
    if (m_connected)
        afterCall(mosquitto_subscribe(m_mosq, nullptr, topic.constData(), kSubscribeQos));
}

void MeetingPoint::unsubscribe(const QByteArray& topic)
{
    if (!m_topics.remove(topic))
        return;
    if (m_connected)
        afterCall(mosquitto_unsubscribe(m_mosq, nullptr, topic.constData()));
}

bool MeetingPoint::publish(const QByteArray& topic, const QByteArray& payload)
{
    if (!validTopic(topic, false) || payload.size() > m_limits.maxMessageBytes)
        return false;
    afterCall(send({topic, payload, false}));
    return true;
}

bool MeetingPoint::setRetained(const QByteArray& topic, const QByteArray& payload)
{
    if (!validTopic(topic, false) || payload.isEmpty() || payload.size() > m_limits.maxMessageBytes)
        return false;
    m_retained.insert(topic, payload);
    m_clears.remove(topic);
    afterCall(send({topic, payload, true}));
    return true;
}

void MeetingPoint::clearRetained(const QByteArray& topic)
{
    if (!validTopic(topic, false))
        return;
    m_retained.remove(topic);
    // An empty retained message removes the one the broker keeps.
    afterCall(send({topic, {}, true}));
}

int MeetingPoint::send(const Publish& publish)
{
    if (!m_connected) {
        // Retained messages and their removals go out on connect (the latest for each topic), the
        // others wait in a bounded queue.
        if (publish.retain) {
            if (publish.payload.isEmpty())
                m_clears.insert(publish.topic);
            return MOSQ_ERR_SUCCESS;
        }
        m_queued.push_back(publish);
        while (int(m_queued.size()) > m_limits.maxQueued)
            m_queued.pop_front();
        return MOSQ_ERR_SUCCESS;
    }
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, publish.topic.constData(), int(publish.payload.size()),
                                     publish.payload.constData(), 1, publish.retain);
    if (rc == MOSQ_ERR_SUCCESS)
        m_unconfirmed.insert(mid);
    return rc;
}

void MeetingPoint::lookUp()
{
    if (!m_started)
        return;
    const QHostAddress literal(m_host);
    if (!literal.isNull()) {
        connectTo(literal);
        return;
    }
    m_attemptLimit.start(kConnectLimitMs);
    // The slot by name: a functor's slot object outlives an unanswered lookup (LeakSanitizer).
    m_lookupId = QHostInfo::lookupHost(m_host, this, SLOT(onLookedUp(QHostInfo)));
}

void MeetingPoint::onLookedUp(const QHostInfo& info)
{
    brindock::dispatch([&] {
        if (m_lookupId < 0 || info.lookupId() != m_lookupId)
            return;
        m_lookupId = -1;
        const QList<QHostAddress> addresses = info.addresses();
        if (addresses.isEmpty()) {
            fail(info.error() != QHostInfo::NoError ? info.errorString()
                                                    : QStringLiteral("the name has no address"));
            return;
        }
        QHostAddress chosen = addresses.first();
        for (const QHostAddress& address : addresses)
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                chosen = address;
                break;
            }
        connectTo(chosen);
    });
}

void MeetingPoint::connectTo(const QHostAddress& address)
{
    tearDown();
    // A new client for every attempt: whatever the last one left half done goes with it.
    m_mosq = mosquitto_new(nullptr, true, this);
    if (!m_mosq) {
        fail(QStringLiteral("out of memory"));
        return;
    }
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m_mosq, &MeetingPointCallbacks::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MeetingPointCallbacks::onDisconnect);
    mosquitto_message_callback_set(m_mosq, &MeetingPointCallbacks::onMessage);
    mosquitto_publish_callback_set(m_mosq, &MeetingPointCallbacks::onPublish);
    m_attemptLimit.start(kConnectLimitMs);
    m_guard = new BrokerGuard(m_limits.maxMessageBytes + kPacketOverhead, this);
    // The library finds the end itself once it has read what came before it; the guard's reason
    // is the one told.
    brindock::bind(m_guard, &BrokerGuard::failed, this, [this](const QString& why) { m_guardReason = why; });
    const quint16 guardPort = m_guard->open(address, m_port);
    if (guardPort == 0) {
        fail(QStringLiteral("nothing can listen on this computer's loopback"));
        return;
    }
    errno = 0;
    const int rc = mosquitto_connect_async(m_mosq, "127.0.0.1", guardPort, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(errorText(rc, errno));
        return;
    }
    m_miscTimer.start();
    afterCall(MOSQ_ERR_SUCCESS);
}

void MeetingPoint::call(int (*operation)(struct mosquitto*, int))
{
    if (!m_mosq)
        return;
    int rc = MOSQ_ERR_SUCCESS;
    int savedErrno = 0;
    // loop_read takes about one packet a call. The socket is read until it has nothing more (or a
    // bound of passes), since Windows tells of a connection's end once: a call that left it unread
    // behind a packet would never hear of it.
    for (int pass = 0; pass < kReadPasses; ++pass) {
        errno = 0;
        rc = operation ? operation(m_mosq, 1) : mosquitto_loop_misc(m_mosq);
        savedErrno = errno;
        if (operation != &mosquitto_loop_read || rc != MOSQ_ERR_SUCCESS || wouldBlock(savedErrno) ||
            mosquitto_socket(m_mosq) < 0)
            break;
    }
    // NO_CONN from loop_misc is a client between connections: its disconnect was noted already.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
        m_events.push_back({Event::Kind::Lost, {}, {}, errorText(rc, savedErrno)});
    afterCall(MOSQ_ERR_SUCCESS);
}

void MeetingPoint::afterCall(int rc)
{
    // Only a call that found the connection broken ends it; NO_CONN is one whose end the library
    // has told already.
    if (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_PROTOCOL ||
        rc == MOSQ_ERR_KEEPALIVE || rc == MOSQ_ERR_MALFORMED_PACKET)
        m_events.push_back({Event::Kind::Lost, {}, {}, errorText(rc, errno)});
    watchSocket();
    deliver();
}

void MeetingPoint::watchSocket()
{
    const int socket = m_mosq ? mosquitto_socket(m_mosq) : -1;
    if (socket != m_socket) {
        delete m_readNotifier;
        delete m_writeNotifier;
        m_readNotifier = nullptr;
        m_writeNotifier = nullptr;
        m_socket = socket;
        if (socket >= 0) {
            m_readNotifier = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
            m_writeNotifier = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, this);
            brindock::bind(m_readNotifier, &QSocketNotifier::activated, this,
                           [this] { call(&mosquitto_loop_read); });
            brindock::bind(m_writeNotifier, &QSocketNotifier::activated, this,
                           [this] { call(&mosquitto_loop_write); });
        }
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

void MeetingPoint::noteConnect(int rc)
{
    if (rc == 0)
        m_events.push_back({Event::Kind::Connected, {}, {}, {}});
    else
        m_events.push_back(
            {Event::Kind::Refused,
             {},
             {},
             QStringLiteral("the broker refused: %1").arg(QString::fromUtf8(mosquitto_connack_string(rc)))});
}

void MeetingPoint::noteDisconnect(int rc)
{
    // 0: asked for by this side (stop), nothing to tell.
    if (rc != 0)
        m_events.push_back({Event::Kind::Lost, {}, {}, QStringLiteral("the connection was lost")});
}

bool MeetingPoint::takeToken()
{
    const qint64 now = nowMs();
    m_tokens = std::min<double>(m_limits.burst,
                                m_tokens + double(now - m_tokensAtMs) * m_limits.messagesPerSecond / 1000.0);
    m_tokensAtMs = now;
    if (m_tokens < 1)
        return false;
    m_tokens -= 1;
    return true;
}

void MeetingPoint::noteMessage(const mosquitto_message* message)
{
    if (message->payloadlen > m_limits.maxMessageBytes || message->payloadlen < 0) {
        ++m_counts.droppedOversized;
        return;
    }
    if (!takeToken()) {
        ++m_counts.droppedOverRate;
        return;
    }
    ++m_counts.received;
    m_events.push_back({Event::Kind::Message,
                        QByteArray(message->topic),
                        QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
                        {}});
}

void MeetingPoint::notePublished(int mid)
{
    m_unconfirmed.remove(mid);
}

void MeetingPoint::deliver()
{
    // A handler may delete this, or call it again (a publish adds events): the events are taken out
    // before each round, and a round that meets a loss drops what came after it from the client
    // that is gone.
    if (m_delivering)
        return;
    QPointer<MeetingPoint> alive(this);
    m_delivering = true;
    while (alive && !m_events.empty()) {
        std::vector<Event> events;
        events.swap(m_events);
        for (const Event& event : events) {
            if (!alive)
                return;
            if (event.kind == Event::Kind::Connected) {
                brindock::dispatch([&] { onConnected(); });
            } else if (event.kind == Event::Kind::Message) {
                brindock::dispatch([&] { emit messageReceived(event.topic, event.payload); });
            } else {
                const QString why = m_guardReason.isEmpty() ? event.why : m_guardReason;
                brindock::dispatch([&] { fail(why); });
                break;
            }
        }
    }
    if (!alive)
        return;
    m_delivering = false;
    if (m_stopping && m_unconfirmed.isEmpty() && m_stopLimit.isActive())
        brindock::dispatch([&] { finishStop(); });
}

void MeetingPoint::onConnected()
{
    m_attemptLimit.stop();
    m_connected = true;
    m_connectedFor.start();
    for (const QByteArray& topic : std::as_const(m_topics))
        mosquitto_subscribe(m_mosq, nullptr, topic.constData(), kSubscribeQos);
    for (const QByteArray& topic : std::as_const(m_clears))
        send({topic, {}, true});
    m_clears.clear();
    for (auto it = m_retained.cbegin(); it != m_retained.cend(); ++it)
        send({it.key(), it.value(), true});
    std::deque<Publish> queued;
    queued.swap(m_queued);
    for (const Publish& publish : queued)
        send(publish);
    watchSocket();
    emit connected();
}

void MeetingPoint::fail(const QString& why)
{
    // A connection that lasted starts the waits again from the shortest; one that a broker drops at
    // once does not, so that such a broker is not asked every second.
    if (m_connected && m_connectedFor.elapsed() >= kSteadyMs)
        m_retryMs = kFirstRetryMs;
    tearDown();
    if (!m_started)
        return;
    if (m_stopping) {
        finishStop();
        return;
    }
    const int retryMs = m_retryMs;
    m_retryMs = std::min(m_retryMs * 2, kLongestRetryMs);
    m_retryTimer.start(retryMs);
    emit unreachable(why, retryMs / 1000);
}

void MeetingPoint::tearDown()
{
    m_attemptLimit.stop();
    m_miscTimer.stop();
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    m_socket = -1;
    m_connected = false;
    m_guardReason.clear();
    m_unconfirmed.clear();
    m_events.clear();
    if (m_mosq) {
        mosquitto_destroy(m_mosq);
        m_mosq = nullptr;
    }
    if (m_guard) {
        // Its signals may be what brought this here: it goes once they have returned.
        m_guardDropped += m_guard->droppedOversized();
        m_guard->disconnect(this);
        m_guard->deleteLater();
        m_guard = nullptr;
    }
}

MeetingPoint::Counts MeetingPoint::counts() const
{
    Counts counts = m_counts;
    counts.droppedOversized += m_guardDropped + (m_guard ? m_guard->droppedOversized() : 0);
    return counts;
}

QString unreachableText(const QString& server, const QString& why, int retryInSeconds)
{
    return QStringLiteral("The meeting point %1 cannot be reached (%2): trying again in %3 s")
        .arg(server, why)
        .arg(retryInSeconds);
}

} // namespace brindock::link
