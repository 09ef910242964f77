/*
 * Moves bytes between a TCP socket and one stream, driven by the signals of both. From TCP,
 * readTcp() is the one path to the stream: new data, a stream writable again and the peer's end
 * all lead there. Towards TCP, onStreamData() writes and pauses the stream when the socket's
 * backlog grows, and onTcpWritten() resumes it. Each direction has its ended flag, and
 * finishIfDone() reports once, when both are set and the socket has nothing left to send.
 */
#include "link/link_stream_bridge.h"

#include "base/dispatch.h"
#include "link/quic_connection.h"

#include <QTcpSocket>

namespace brindock::link
{

LinkStreamBridge::LinkStreamBridge(QuicConnection* connection, qint64 stream, QTcpSocket* socket,
                                   QObject* parent)
    : QObject(parent), m_connection(connection), m_stream(stream), m_socket(socket)
{
    m_socket->setParent(this);
    // Bounded: what the stream cannot take yet stays in the system's buffer, and TCP's own flow
    // control stops the peer.
    m_socket->setReadBufferSize(kReadChunk);
    // A game message goes at once: Nagle's algorithm would hold one written while the one before
    // is unacknowledged, up to the peer's delayed acknowledgement (40 ms on Linux).
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    using brindock::bind;
    bind(m_socket, &QTcpSocket::readyRead, this, [this] { readTcp(); });
    // A socket handed over while still connecting did not get the option above, so it gets it
    // here.
    bind(m_socket, &QTcpSocket::connected, this, [this] {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        readTcp();
    });
    bind(m_socket, &QTcpSocket::bytesWritten, this, [this] { onTcpWritten(); });
    bind(m_socket, &QTcpSocket::readChannelFinished, this, [this] { onTcpEnded(); });
    bind(m_socket, &QTcpSocket::disconnected, this, [this] { onTcpEnded(); });
    bind(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onTcpEnded();
            return;
        }
        // Refused, reset, unreachable: the far end's game sees its connection end at once.
        if (m_connection && !m_tcpEnded)
            m_connection->resetStream(m_stream);
        // Both directions count as ended after an error, so finished() does not wait for a stream
        // end that may not come.
        m_streamReset = true;
        m_streamEnded = m_tcpEnded = true;
        finishIfDone();
    });
    bind(connection, &QuicConnection::streamData, this,
         [this](qint64 id, const QByteArray& bytes) { onStreamData(id, bytes); });
    bind(connection, &QuicConnection::streamWritable, this, [this](qint64 id) {
        if (id == m_stream)
            readTcp();
    });
    bind(connection, &QuicConnection::streamFinished, this, [this](qint64 id) {
        if (id == m_stream)
            onStreamEnded(false);
    });
    bind(connection, &QuicConnection::streamReset, this, [this](qint64 id) {
        if (id == m_stream)
            onStreamEnded(true);
    });
    bind(connection, &QuicConnection::closed, this, [this] { abort(); });
}

LinkStreamBridge::~LinkStreamBridge() = default;

void LinkStreamBridge::readTcp()
{
    if (!m_connection || m_tcpEnded)
        return;
    // What is left when the stream is full stays in the socket until streamWritable calls this
    // again.
    while (m_socket->bytesAvailable() > 0 && m_connection->isWritable(m_stream)) {
        const QByteArray bytes = m_socket->read(kReadChunk);
        if (bytes.isEmpty())
            break;
        m_bytesOut += bytes.size();
        m_connection->write(m_stream, bytes);
    }
    // The peer's end goes after every byte it sent before it.
    if (m_tcpEof && m_socket->bytesAvailable() == 0) {
        // If the peer ends with bytes still unread, m_tcpEof stays set and a later call gets here
        // once they are drained. The flag set here makes a second end signal (readChannelFinished
        // and disconnected both lead here) return at the top, so the stream is ended once.
        m_tcpEnded = true;
        if (!m_streamReset)
            m_connection->endStream(m_stream);
        finishIfDone();
    }
}

void LinkStreamBridge::onStreamData(qint64 stream, const QByteArray& bytes)
{
    if (stream != m_stream || m_done)
        return;
    m_bytesIn += bytes.size();
    m_socket->write(bytes);
    // The gap between the two marks keeps the stream from flipping at every write: paused above
    // 262144 waiting bytes, it resumes only below 65536.
    if (!m_paused && m_socket->bytesToWrite() > kPauseAbove && m_connection) {
        m_paused = true;
        m_connection->setReceivePaused(m_stream, true);
    }
}

void LinkStreamBridge::onTcpWritten()
{
    if (m_paused && m_socket->bytesToWrite() < kResumeBelow && m_connection) {
        m_paused = false;
        m_connection->setReceivePaused(m_stream, false);
    }
    finishIfDone();
}

void LinkStreamBridge::onTcpEnded()
{
    m_tcpEof = true;
    readTcp();
}

void LinkStreamBridge::onStreamEnded(bool reset)
{
    m_streamEnded = true;
    if (reset) {
        // Set before abort(), so that the end signals it brings find m_tcpEnded and do not try to
        // end a stream already reset.
        m_streamReset = m_tcpEnded = true;
        m_socket->abort();
    } else {
        m_socket->disconnectFromHost(); // after what it still has to write
    }
    finishIfDone();
}

void LinkStreamBridge::abort()
{
    if (m_done)
        return;
    m_socket->abort();
    m_tcpEnded = m_streamEnded = true;
    finishIfDone();
}

void LinkStreamBridge::finishIfDone()
{
    if (m_done || !m_tcpEnded || !m_streamEnded)
        return;
    // Bytes waiting on an open socket put the end off, and onTcpWritten() asks again. An
    // unconnected socket can send nothing more, so its leftovers do not count.
    if (m_socket->state() != QAbstractSocket::UnconnectedState && m_socket->bytesToWrite() > 0)
        return;
    m_done = true;
    emit finished();
}

} // namespace brindock::link
