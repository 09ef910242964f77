/*
 * Routes the host's incoming QUIC packets by destination connection ID. A known ID leads to its
 * connection; an unknown one may open a new connection through accept() or, in a short header, be
 * answered with a stateless reset. m_connections owns the connections, while m_byConnectionId
 * holds plain pointers that each connection keeps current through a callback as its IDs come and
 * go. forget() takes a connection out of both, so that no packet is routed to one that waits for
 * deletion.
 */
#include "link/quic_server.h"

#include "base/dispatch.h"
#include "link/host_identity.h"

#include <QTimer>
#include <algorithm>
#include <array>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

namespace brindock::link
{

namespace
{

// The server's connection IDs are this long, so that a short header's destination can be read.
constexpr size_t kServerConnectionIdLength = 16;
// Stateless resets at most this many in a second: they answer packets from anywhere.
constexpr int kResetsPerSecond = 10;

} // namespace

// identity is kept by reference and must outlive the server; the proof key and the settings are
// copied.
QuicServer::QuicServer(const HostIdentity& identity, const QByteArray& proofKey, SendPacket send,
                       const QuicSettings& settings, QObject* parent)
    : QObject(parent), m_identity(identity), m_proofKey(proofKey), m_send(std::move(send)),
      m_settings(settings), m_resetSecret(32, Qt::Uninitialized)
{
    (void)gnutls_rnd(GNUTLS_RND_KEY, m_resetSecret.data(), static_cast<size_t>(m_resetSecret.size()));
    // elapsed() has no meaning on a timer that was never started, so the first window opens here.
    m_resetWindow.start();
}

QuicServer::~QuicServer() = default;

// A closed connection still in the list until forget() runs is not counted, so it holds no
// handshake place.
int QuicServer::halfOpenCount() const
{
    return static_cast<int>(std::count_if(
        m_connections.begin(), m_connections.end(),
        [](const std::unique_ptr<QuicConnection>& c) { return !c->isEstablished() && !c->isClosed(); }));
}

void QuicServer::receivePacket(const QByteArray& bytes, const PathId& path)
{
    ngtcp2_version_cid ids{};
    const int rv =
        ngtcp2_pkt_decode_version_cid(&ids, reinterpret_cast<const uint8_t*>(bytes.constData()),
                                      static_cast<size_t>(bytes.size()), kServerConnectionIdLength);
    if (rv != 0)
        return; // not QUIC, or a version to negotiate: the link's peers all speak version 1
    const QByteArray dcid(reinterpret_cast<const char*>(ids.dcid), static_cast<qsizetype>(ids.dcidlen));
    if (QuicConnection* connection = m_byConnectionId.value(dcid)) {
        connection->receivePacket(bytes, path);
        return;
    }
    // A short header has no version field, which reads as 0 here. Such a packet belongs to a
    // connection already under way and cannot open one.
    if (ids.version == 0) {
        sendStatelessReset(bytes, dcid, path);
        return;
    }
    accept(bytes, path);
}

void QuicServer::closeAll()
{
    // Walks a copy of guarded pointers: what hears closed() may change m_connections or delete a
    // connection while the loop runs.
    std::vector<QPointer<QuicConnection>> open;
    for (const std::unique_ptr<QuicConnection>& connection : m_connections)
        open.emplace_back(connection.get());
    for (const QPointer<QuicConnection>& connection : open)
        if (connection)
            connection->close();
}

void QuicServer::accept(const QByteArray& bytes, const PathId& path)
{
    ngtcp2_pkt_hd header;
    if (ngtcp2_accept(&header, reinterpret_cast<const uint8_t*>(bytes.constData()),
                      static_cast<size_t>(bytes.size())) != 0)
        return;
    if (halfOpenCount() >= m_settings.maxHalfOpen)
        return; // dropped: the joiner's next try comes after its handshake timer
    // Only proven joiners fill the host. With the default of 11, a new joiner is told of the
    // refusal once 11 are established and not closed.
    const auto proven = static_cast<int>(std::count_if(
        m_connections.begin(), m_connections.end(),
        [](const std::unique_ptr<QuicConnection>& c) { return c->isEstablished() && !c->isClosed(); }));
    if (proven >= m_settings.maxConnections) {
        refuse(bytes, path);
        return;
    }
    std::unique_ptr<QuicConnection> connection(new QuicConnection(true, m_send, m_settings));
    QuicConnection* raw = connection.get();
    auto cidChanged = [this, raw](const QByteArray& cid, bool added) {
        // An ID is removed only while it still names this connection, so a late removal cannot cut
        // off another that has since taken the same ID.
        if (added)
            m_byConnectionId.insert(cid, raw);
        else if (m_byConnectionId.value(cid) == raw)
            m_byConnectionId.remove(cid);
    };
    // Both signals are bound before startServer(), which already reads the first packet and might
    // raise them.
    brindock::bind(raw, &QuicConnection::established, this, [this, raw] { emit connectionReady(raw); });
    brindock::bind(raw, &QuicConnection::closed, this, [this, raw] {
        // Deleted on the loop, after whoever else heard closed().
        QTimer::singleShot(0, this, [this, raw] { dispatch([&] { forget(raw); }); });
    });
    // The list owns the connection before startServer() runs, because forget() looks for it there
    // when the start fails and also clears the IDs that cidChanged entered by then.
    m_connections.push_back(std::move(connection));
    if (!raw->startServer(path, bytes, m_identity.credentials(), m_proofKey, m_resetSecret, cidChanged))
        forget(raw);
}

// Safe to call twice for one connection: the pointer is only compared, and a second call finds
// nothing to remove.
void QuicServer::forget(QuicConnection* connection)
{
    for (auto it = m_byConnectionId.begin(); it != m_byConnectionId.end();) {
        if (it.value() == connection)
            it = m_byConnectionId.erase(it);
        else
            ++it;
    }
    const auto it = std::find_if(
        m_connections.begin(), m_connections.end(),
        [connection](const std::unique_ptr<QuicConnection>& c) { return c.get() == connection; });
    if (it != m_connections.end()) {
        std::unique_ptr<QuicConnection> gone = std::move(*it);
        m_connections.erase(it);
        // Deleted from the loop, as one of the connection's own methods may still be on the call
        // stack.
        gone.release()->deleteLater();
    }
}

void QuicServer::refuse(const QByteArray& bytes, const PathId& path)
{
    ngtcp2_version_cid ids{};
    if (ngtcp2_pkt_decode_version_cid(&ids, reinterpret_cast<const uint8_t*>(bytes.constData()),
                                      static_cast<size_t>(bytes.size()), kServerConnectionIdLength) != 0)
        return;
    ngtcp2_cid dcid;
    ngtcp2_cid scid;
    // The answer goes to the joiner's source connection ID, from the one it chose for the server.
    ngtcp2_cid_init(&dcid, ids.scid, ids.scidlen);
    ngtcp2_cid_init(&scid, ids.dcid, ids.dcidlen);
    std::array<uint8_t, 1200> buffer;
    // Written without any connection object: the keys of an Initial packet follow from the
    // connection ID the joiner chose, so a refusal leaves no state behind.
    const ngtcp2_ssize written = ngtcp2_crypto_write_connection_close(
        buffer.data(), buffer.size(), ids.version, &dcid, &scid, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
    if (written > 0 && m_send)
        m_send(QByteArray(reinterpret_cast<const char*>(buffer.data()), written), path);
}

void QuicServer::sendStatelessReset(const QByteArray& bytes, const QByteArray& dcid, const PathId& path)
{
    // RFC 9000 §10.3: smaller than what it answers (so two ends never answer each other for ever), and
    // at least as long as a real short packet.
    constexpr qsizetype kMinimum = 1 + 20 + NGTCP2_STATELESS_RESET_TOKENLEN + 4;
    // kMinimum is 41 bytes, so the shortest packet answered has 42.
    if (bytes.size() <= kMinimum || dcid.size() != static_cast<qsizetype>(kServerConnectionIdLength))
        return;
    if (m_resetWindow.elapsed() >= 1000) {
        m_resetWindow.restart();
        m_resetsInWindow = 0;
    }
    // Refused tries count too, but only until the window restarts: the eleventh packet within a
    // second gets no answer.
    if (++m_resetsInWindow > kResetsPerSecond)
        return;
    ngtcp2_cid cid;
    ngtcp2_cid_init(&cid, reinterpret_cast<const uint8_t*>(dcid.constData()),
                    static_cast<size_t>(dcid.size()));
    std::array<uint8_t, NGTCP2_STATELESS_RESET_TOKENLEN> token;
    // The token follows from the secret and the connection ID alone, so nothing need be remembered
    // about connections that are gone.
    if (ngtcp2_crypto_generate_stateless_reset_token(
            token.data(), reinterpret_cast<const uint8_t*>(m_resetSecret.constData()),
            static_cast<size_t>(m_resetSecret.size()), &cid) != 0)
        return;
    // The reset is one byte shorter than the packet, and 64 bytes at most. A 42-byte packet gives
    // 25 random bytes and a 41-byte reset; a 1200-byte one gives 48 and 64.
    const size_t randomLength =
        static_cast<size_t>(std::min<qsizetype>(bytes.size() - 1, 64)) - NGTCP2_STATELESS_RESET_TOKENLEN;
    std::array<uint8_t, 64> random;
    (void)gnutls_rnd(GNUTLS_RND_NONCE, random.data(), randomLength);
    std::array<uint8_t, 64> buffer;
    const ngtcp2_ssize written = ngtcp2_pkt_write_stateless_reset(buffer.data(), buffer.size(), token.data(),
                                                                  random.data(), randomLength);
    if (written > 0 && m_send)
        m_send(QByteArray(reinterpret_cast<const char*>(buffer.data()), written), path);
}

} // namespace brindock::link
