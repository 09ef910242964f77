#pragma once

#include "link/quic_path.h"
#include "link/quic_redundancy.h"
#include "link/quic_settings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

struct ngtcp2_conn;
struct ngtcp2_path;
struct gnutls_session_int;
struct gnutls_certificate_credentials_st;

namespace brindock::link
{

class QuicServer;
struct QuicCallbacks;
struct QuicConnRef;

// One QUIC connection (RFC 9000, through ngtcp2 and GnuTLS) between a joiner (the client) and the
// host (the server), on the loop: no thread and no socket of its own. The caller hands every packet
// that comes for it to receivePacket() with the path it came by, and sends what the connection gives
// to its SendPacket on the path named. One QTimer runs the library's timers (loss recovery, pacing,
// acknowledgements, the idle timeout).
//
// The joiner pins the host's certificate (its SHA-256); a wrong one aborts the handshake. Right after
// the handshake the joiner proves it holds the proof key, bound to this TLS session (joiner_proof.h):
// it sends the proof as the only bytes of its first unidirectional stream. Until the proof checks, the
// host allows the joiner no bidirectional stream and drops its datagrams; a wrong proof, or none
// within the handshake timeout, ends the connection. Then the host raises the joiner's stream limit,
// and that is how the joiner learns that it is in: both ends say established().
//
// Streams: one bidirectional stream per game connection, opened by the joiner. Bytes go in order;
// write() never drops a byte, and the bytes are kept until the peer acknowledges them. An end
// (endStream) goes after every byte written before it, as TCP's FIN; a reset (resetStream) too: it
// waits until those bytes are acknowledged. Received bytes wait in the connection while the reader is
// paused, and the peer may send no more than the flow-control window: a stalled reader stops the
// sender and memory stays bounded.
class QuicConnection : public QObject
{
    Q_OBJECT
public:
    using SendPacket = std::function<void(const QByteArray& bytes, const PathId& path)>;

    // A joiner's connection to the host at path.remoteAddress. pinnedFingerprint: the host's
    // certificate SHA-256 (32 bytes); proofKey: 32 bytes from the code (empty: no proof is sent, and
    // the host ends the connection when its time is up). The handshake starts at once. Throws
    // brindock::Error when GnuTLS or ngtcp2 cannot set the connection up.
    static std::unique_ptr<QuicConnection> connectTo(const PathId& path, const QByteArray& pinnedFingerprint,
                                                     const QByteArray& proofKey, SendPacket send,
                                                     const QuicSettings& settings = {});
    ~QuicConnection() override;
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    void receivePacket(const QByteArray& bytes, const PathId& path);

    bool isServer() const { return m_server; }
    bool isEstablished() const { return m_established; }
    bool isClosed() const { return m_closed; }
    // Why the connection ended (empty while it is open).
    const QString& closeReason() const { return m_closeReason; }
    // The path the connection uses now.
    PathId currentPath() const;

    // The joiner opens a stream for a game connection: its id, or -1 when none may be opened now
    // (not established, or the host's limit of streams at once reached).
    qint64 openStream();
    // Queues bytes on a stream; nothing is dropped. False if the stream is unknown or ended.
    bool write(qint64 stream, const QByteArray& bytes);
    // Bytes written and not yet acknowledged.
    qint64 queuedBytes(qint64 stream) const;
    // False while the queued bytes are past the high-water mark; streamWritable() tells the change.
    bool isWritable(qint64 stream) const;
    // Ends the sending side after every byte written (FIN).
    void endStream(qint64 stream);
    // Resets the stream once every byte written is acknowledged; nothing more is delivered from it.
    void resetStream(qint64 stream);
    // A paused stream keeps what comes (at most its window) and the peer waits; what waited is
    // delivered on the loop once it goes on.
    void setReceivePaused(qint64 stream, bool paused);
    // Received bytes not yet delivered (a paused stream's).
    qint64 bufferedBytes(qint64 stream) const;

    // Sends one RFC 9221 datagram (unreliable, unordered). False when it is larger than
    // kMaxDatagramSize or the peer takes, the connection is not established, or too many wait already.
    bool sendDatagram(const QByteArray& bytes);

    // The joiner moves the connection to another path (a direct pair found after the relay): the
    // path is checked first and taken once it answers (pathChanged). False if the move cannot start
    // (not confirmed yet, no spare connection ID, the same local address).
    bool migrate(const PathId& path);

    // The second copies of small packets sent so far (RedundancySettings), and their bytes.
    qint64 copiesSent() const { return m_copies.copiesSent(); }
    qint64 copyBytesSent() const { return m_copies.bytesSent(); }

    // Ends the connection in order (CONNECTION_CLOSE); closed() follows. Deleting a connection that
    // is still open sends nothing: the peer learns it from its idle timeout or a stateless reset.
    void close();

signals:
    void established();
    // The host: the joiner opened a stream.
    void streamOpened(qint64 stream);
    void streamData(qint64 stream, const QByteArray& bytes);
    // The peer ended its sending side, after every byte it sent (FIN).
    void streamFinished(qint64 stream);
    // The peer reset the stream.
    void streamReset(qint64 stream);
    // The queued bytes fell below the low-water mark after passing the high-water mark.
    void streamWritable(qint64 stream);
    // Both directions of the stream are done; its id is gone.
    void streamClosed(qint64 stream);
    void datagramReceived(const QByteArray& bytes);
    // The connection now uses this path (after a migration, or the peer's move).
    void pathChanged(const PathId& path);
    void closed(const QString& reason);

private:
    friend class QuicServer;
    friend struct QuicCallbacks;

    struct Stream {
        // Sending: the chunks written and not yet acknowledged, from stream offset sendBase on.
        std::deque<QByteArray> chunks;
        quint64 sendBase = 0; // offset of chunks.front()'s first byte
        quint64 sentEnd = 0;  // what the library has taken
        quint64 writeEnd = 0; // all written
        quint64 ackedEnd = 0; // acknowledged from 0 to here
        bool endQueued = false;
        bool endSent = false;
        bool resetQueued = false;
        bool resetDone = false;
        bool aboveHighWater = false;
        // Receiving.
        std::deque<QByteArray> received;
        qint64 receivedBytes = 0;
        bool paused = false;
        bool finReceived = false;
        bool finTold = false;
        bool resetReceived = false;
        bool resetTold = false;
        bool closedByLibrary = false;
        bool announced = false; // streamOpened told (host)
    };

    QuicConnection(bool server, SendPacket send, const QuicSettings& settings);
    void startClient(const PathId& path, const QByteArray& pinnedFingerprint, const QByteArray& proofKey);
    // The host's side: made by QuicServer for a new joiner's first packet.
    bool startServer(const PathId& path, const QByteArray& firstPacket,
                     gnutls_certificate_credentials_st* credentials, const QByteArray& proofKey,
                     const QByteArray& resetSecret,
                     std::function<void(const QByteArray& cid, bool added)> cidChanged);

    void readPacket(const QByteArray& bytes, const PathId& path);
    void flush();
    void scheduleFlush();
    void armTimer();
    void onTimer();
    void deliver();
    void fail(int libraryError, const QString& reason);
    void closeWith(quint64 applicationError, const QString& reason);
    void finish(const QString& reason);
    void queueProof();
    void checkProof();
    void refuseProof();
    void sendPacketOut(const char* data, qsizetype size, const ngtcp2_path& path, bool carriesData = false);
    PathId pathOf(const ngtcp2_path& path) const;
    void rememberPath(const PathId& path);
    Stream* stream(qint64 id);
    const Stream* stream(qint64 id) const;
    void acknowledge(Stream& s, quint64 end);

    bool m_server;
    SendPacket m_send;
    QuicSettings m_settings;
    ngtcp2_conn* m_conn = nullptr;
    gnutls_session_int* m_session = nullptr;
    gnutls_certificate_credentials_st* m_clientCredentials = nullptr;
    std::unique_ptr<QuicConnRef> m_connRef;
    QTimer m_timer;
    QTimer m_flushTimer;
    QTimer m_proofTimer;
    RedundantCopies m_copies;
    std::vector<PathId> m_paths; // the paths seen, newest last (bounded)
    std::map<qint64, Stream> m_streams;
    qint64 m_lastServed = -1;
    std::deque<QByteArray> m_datagramsOut;
    std::vector<QByteArray> m_datagramsIn;
    std::vector<PathId> m_pathsTaken;
    QByteArray m_pinnedFingerprint;
    QByteArray m_proofKey;
    QByteArray m_proofReceived;
    QByteArray m_resetSecret;
    std::function<void(const QByteArray& cid, bool added)> m_cidChanged;
    bool m_handshakeDone = false;
    bool m_proofQueued = false;
    bool m_proven = false; // the host: the joiner's proof checked
    bool m_established = false;
    bool m_establishedTold = false;
    bool m_closed = false;
    bool m_closedTold = false;
    QString m_closeReason;
    QString m_pendingFailure;
    quint64 m_pendingCloseCode = 0;
    bool m_pendingClose = false;
};

} // namespace brindock::link
