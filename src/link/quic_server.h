#pragma once

#include "link/quic_connection.h"
#include "link/quic_path.h"
#include "link/quic_settings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <memory>

namespace brindock::link
{

class HostIdentity;

// The host's end of the link: one QUIC server for every joiner, packets in and out through the
// caller's paths (no socket of its own). Packets are handed to the connection their destination
// connection ID names; a joiner's first packet makes a new connection, within the bounds of the
// settings (joiners at once, handshakes not yet proven at once). A packet for a connection that is
// gone gets a stateless reset (RFC 9000 §10.3), at most a few a second, so that a joiner whose host
// restarted learns it at once.
//
// connectionReady() gives a connection once its joiner's proof of the code has checked; until then
// nothing of it reaches the caller. The server owns its connections: one that ends says closed() and
// is deleted after it, on the loop.
class QuicServer : public QObject
{
    Q_OBJECT
public:
    using SendPacket = QuicConnection::SendPacket;

    // identity and proofKey (32 bytes) stay the same for the server's life.
    QuicServer(const HostIdentity& identity, const QByteArray& proofKey, SendPacket send,
               const QuicSettings& settings = {}, QObject* parent = nullptr);
    ~QuicServer() override;

    void receivePacket(const QByteArray& bytes, const PathId& path);
    // Ends every connection in order (hosting stops); each says closed().
    void closeAll();

    // Connections open now (proven or not).
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    int halfOpenCount() const;

signals:
    void connectionReady(brindock::link::QuicConnection* connection);

private:
    void accept(const QByteArray& bytes, const PathId& path);
    void sendStatelessReset(const QByteArray& bytes, const QByteArray& dcid, const PathId& path);
    void refuse(const QByteArray& bytes, const PathId& path);
    void forget(QuicConnection* connection);

    const HostIdentity& m_identity;
    QByteArray m_proofKey;
    SendPacket m_send;
    QuicSettings m_settings;
    QByteArray m_resetSecret;
    std::vector<std::unique_ptr<QuicConnection>> m_connections;
    QHash<QByteArray, QuicConnection*> m_byConnectionId;
    QElapsedTimer m_resetWindow;
    int m_resetsInWindow = 0;
};

} // namespace brindock::link
