/*
 * Relays one local connection to a broker and back, filtering the broker's side packet by packet.
 * open() listens, onAccepted() takes the connection and only then dials the broker; bytes that
 * arrive before the broker is up wait in m_toBroker. fromBroker() keeps its place in the stream in
 * m_state, m_header and m_bodyLeft, so it can stop after any byte and go on at the next signal.
 * Lost connections and refused packets lead to end(), which acts once.
 */
#include "link/broker_guard.h"

#include "base/dispatch.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace brindock::link
{

namespace
{

// Bytes waiting for the library beyond which nothing more is read from the broker.
constexpr qint64 kLibraryBacklog = 64 * 1024;
constexpr qint64 kUpstreamBuffer = 16 * 1024;
// PUBLISH in the high four bits with the two QoS bits zero. The 0xf6 mask applied before the
// comparison drops the DUP and RETAIN bits: 0x31 still matches, 0x32 (QoS 1) does not.
constexpr quint8 kPublishQos0 = 0x30;

} // namespace

BrokerGuard::BrokerGuard(int maxPacketBytes, QObject* parent)
    : QObject(parent), m_maxPacketBytes(maxPacketBytes), m_server(new QTcpServer(this)),
      m_upstream(new QTcpSocket(this))
{
    // Without a limit Qt would go on buffering while fromBroker() pauses; with it the socket stops
    // reading and TCP slows the broker down.
    m_upstream->setReadBufferSize(kUpstreamBuffer);
    brindock::bind(m_server, &QTcpServer::newConnection, this, [this] { onAccepted(); });
    brindock::bind(m_upstream, &QTcpSocket::connected, this, [this] {
        m_upstreamReady = true;
        // The early bytes go out before fromLibrary() adds newer ones, which keeps the library's
        // order.
        m_upstream->write(m_toBroker);
        m_toBroker.clear();
        fromLibrary();
    });
    brindock::bind(m_upstream, &QTcpSocket::readyRead, this, [this] { fromBroker(); });
    brindock::bind(m_upstream, &QTcpSocket::errorOccurred, this, [this] {
        end(m_upstream->error() == QAbstractSocket::RemoteHostClosedError
                ? QStringLiteral("the connection was lost")
                : m_upstream->errorString());
    });
}

BrokerGuard::~BrokerGuard()
{
    if (m_library)
        m_library->abort();
}

quint16 BrokerGuard::open(const QHostAddress& broker, quint16 port)
{
    m_broker = broker;
    m_port = port;
    m_server->setMaxPendingConnections(1);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        return 0;
    return m_server->serverPort();
}

void BrokerGuard::onAccepted()
{
    QTcpSocket* socket = m_server->nextPendingConnection();
    if (!socket || m_library) {
        delete socket;
        return;
    }
    m_library = socket;
    m_server->close();
    brindock::bind(socket, &QTcpSocket::readyRead, this, [this] { fromLibrary(); });
    // Wakes the loop that stopped at kLibraryBacklog: with the upstream buffer full, no further
    // readyRead may come to do it.
    brindock::bind(socket, &QTcpSocket::bytesWritten, this, [this] { fromBroker(); });
    brindock::bind(socket, &QTcpSocket::disconnected, this,
                   [this] { end(QStringLiteral("the connection was closed")); });
    m_upstream->connectToHost(m_broker, m_port);
}

void BrokerGuard::fromLibrary()
{
    if (!m_library)
        return;
    // The library's own packets: what this program publishes and asks, bounded by it.
    const QByteArray bytes = m_library->readAll();
    if (m_upstreamReady)
        m_upstream->write(bytes);
    else
        m_toBroker += bytes;
}

void BrokerGuard::fromBroker()
{
    while (m_library && !m_ended && m_library->bytesToWrite() < kLibraryBacklog &&
           m_upstream->bytesAvailable() > 0) {
        if (m_state == State::Body) {
            const QByteArray chunk = m_upstream->read(std::min<qint64>(m_bodyLeft, kUpstreamBuffer));
            m_bodyLeft -= chunk.size();
            // A skipped body is still read and counted down, so the next type byte is found at the
            // right place.
            if (!m_skipping)
                m_library->write(chunk);
            if (m_bodyLeft == 0)
                m_state = State::Type;
            continue;
        }
        char byte = 0;
        if (!m_upstream->getChar(&byte))
            break;
        m_header.append(byte);
        if (m_state == State::Type) {
            m_state = State::Length;
            m_length = 0;
            m_lengthBytes = 0;
            continue;
        }
        // The remaining length: 7 bits a byte, least significant first, at most 4 bytes.
        m_length |= quint32(quint8(byte) & 0x7f) << (7 * m_lengthBytes);
        // Example: 0xC1 0x02 gives 0x41 + (2 << 7) = 321; the high bit of the first byte says
        // another follows.
        if (quint8(byte) & 0x80) {
            if (++m_lengthBytes == 4) {
                end(QStringLiteral("the broker sent a malformed packet"));
                return;
            }
            continue;
        }
        const quint8 type = quint8(m_header.at(0));
        m_skipping = m_length > quint32(m_maxPacketBytes);
        if (m_skipping && (type & 0xf6) != kPublishQos0) {
            // Only a QoS 0 message needs no answer: anything else over the bound cannot be left out.
            end(QStringLiteral("the broker sent a packet over %1 bytes").arg(m_maxPacketBytes));
            return;
        }
        // The header was held back until now, so the library sees no trace of a skipped packet.
        if (m_skipping)
            ++m_dropped;
        else
            m_library->write(m_header);
        m_header.clear();
        m_bodyLeft = m_length;
        m_state = m_length > 0 ? State::Body : State::Type;
    }
}

void BrokerGuard::end(const QString& why)
{
    if (m_ended)
        return;
    // Set before the sockets are closed, since closing them can raise signals that lead back here;
    // failed() is thus emitted once.
    m_ended = true;
    m_upstream->abort();
    // What the library has been handed still reaches it; then it finds the connection's end.
    if (m_library)
        m_library->disconnectFromHost();
    emit failed(why);
}

} // namespace brindock::link
