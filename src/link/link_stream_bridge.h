#pragma once

#include <QObject>
#include <QPointer>

class QTcpSocket;

namespace brindock::link
{

class QuicConnection;

// One game TCP connection carried on one stream of the link: what the TCP peer sends goes on the
// stream and what the stream brings goes to the TCP peer, each way only as fast as the other side
// takes it (a stream that cannot take more stops the reads from TCP; a TCP peer that does not read
// pauses the stream, whose flow control then stops the far end). An end is passed on as an end: the
// TCP peer's close ends the stream after its bytes, the stream's end closes the TCP connection after
// its bytes; a reset or a TCP error aborts the other side. finished() says both are done.
class LinkStreamBridge : public QObject
{
    Q_OBJECT
public:
    // What the TCP peer has not read before the stream is paused, and below which it goes on.
    static constexpr qint64 kPauseAbove = 256 * 1024;
    static constexpr qint64 kResumeBelow = 64 * 1024;
    static constexpr qint64 kReadChunk = 64 * 1024;

    // Takes the socket (connected, or connecting: what the stream brings meanwhile waits).
    LinkStreamBridge(QuicConnection* connection, qint64 stream, QTcpSocket* socket, QObject* parent);
    ~LinkStreamBridge() override;

    qint64 stream() const { return m_stream; }
    qint64 bytesIn() const { return m_bytesIn; }   // stream to TCP
    qint64 bytesOut() const { return m_bytesOut; } // TCP to stream
    // Ends both sides now (the link goes away): the TCP peer sees its connection end.
    void abort();

signals:
    void finished();

private:
    void readTcp();
    void onStreamData(qint64 stream, const QByteArray& bytes);
    void onTcpWritten();
    void onTcpEnded();
    void onStreamEnded(bool reset);
    void finishIfDone();

    QPointer<QuicConnection> m_connection;
    qint64 m_stream;
    QTcpSocket* m_socket;
    qint64 m_bytesIn = 0;
    qint64 m_bytesOut = 0;
    bool m_tcpEof = false;   // the TCP peer ended its side
    bool m_tcpEnded = false; // ...and every byte before the end is on the stream
    bool m_streamReset = false;
    bool m_streamEnded = false;
    bool m_paused = false;
    bool m_done = false;
};

} // namespace brindock::link
