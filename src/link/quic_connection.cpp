/*
 * Runs one end of a QUIC link over ngtcp2 and GnuTLS, as joiner or as host. Packets enter through
 * readPacket; the library's callbacks note what happened in m_streams and a few flags, and
 * deliver() turns those notes into signals. Outgoing bytes wait in the same streams until flush()
 * packs them and hands the packets to m_send; armTimer then sets the wake-up for onTimer. The
 * joiner pins the host's certificate and sends a proof tied to the TLS session, and the link
 * counts as established only once the host has accepted it. The different endings meet in
 * finish().
 */
#include "link/quic_connection.h"

#include "base/dispatch.h"
#include "link/host_identity.h"
#include "link/joiner_proof.h"

#include <QPointer>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <set>

namespace brindock::link
{

// What GnuTLS keeps as the session's pointer: the way from a session back to its connection.
struct QuicConnRef {
    ngtcp2_crypto_conn_ref ref{};
};

namespace
{

// The library asks newConnectionId for ids as long as the first one, so this side's ids keep one
// length. That matters because a short-header packet does not state the length of its id.
constexpr size_t kConnectionIdLength = 16;
// Bound on m_paths: a ninth path pushes out the one added first.
constexpr size_t kMaxPaths = 8;
// One library call gathers at most this many chunks; the rest of a stream goes out in later rounds
// of flush().
constexpr size_t kMaxVecs = 16;
constexpr size_t kPacketBuffer = 1500;
constexpr qsizetype kDeliverChunk = 256 << 10;
// Pacing spreads a bulk transfer's packets over the round trip; a game's few small packets go at once
// (the congestion window still bounds them). BBR's pacing rate, learnt from a game's trickle of
// packets, would hold an answer for tens of milliseconds behind the packet before it (at 100 ms
// round trip and 1 % loss, the answer's p99 was 123-132 ms with pacing, 105 ms without). As large as
// a packet that gets second copies (RedundancySettings::maxPacketSize).
constexpr size_t kLargestUnpacedPacket = 700;
// QUIC needs TLS 1.3 and forbids its middlebox compatibility mode, so older versions are taken out
// and that mode is turned off. Both ends use this string.
constexpr char kPriority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
                             "+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:"
                             "%DISABLE_TLS13_COMPAT_MODE";

// The library needs timestamps that do not go back, so this reads the steady clock and not the
// wall clock.
ngtcp2_tstamp now()
{
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Milliseconds to the library's unit: 25 ms becomes 25,000,000.
ngtcp2_duration nanoseconds(std::chrono::milliseconds ms)
{
    return static_cast<ngtcp2_duration>(ms.count()) * NGTCP2_MILLISECONDS;
}

// A path's two addresses in the form the library takes.
struct Addresses {
    ngtcp2_sockaddr_union local{};
    ngtcp2_sockaddr_union remote{};
    ngtcp2_path path{};

    explicit Addresses(const PathId& id)
    {
        // path points into this same object, so an Addresses has to live through the library call
        // it is passed to. A copy would still point into the original, hence the deleted copy
        // operations.
        path.local.addr = &local.sa;
        path.local.addrlen = fill(local, id.localAddress, id.localPort);
        path.remote.addr = &remote.sa;
        path.remote.addrlen = fill(remote, id.remoteAddress, id.remotePort);
    }
    Addresses(const Addresses&) = delete;
    Addresses& operator=(const Addresses&) = delete;

    static ngtcp2_socklen fill(ngtcp2_sockaddr_union& out, const QHostAddress& address, quint16 port)
    {
        bool isV4 = false;
        // isV4 is also true for an IPv4-mapped IPv6 address, so both spellings fill in the same
        // IPv4 form and compare as one path.
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4) {
            out.in.sin_family = NGTCP2_AF_INET;
            // Ports and addresses go in network byte order: port 4433 (0x1151) is stored as the
            // bytes 11 51.
            out.in.sin_port = qToBigEndian(port);
            out.in.sin_addr.s_addr = qToBigEndian(v4);
            return sizeof out.in;
        }
        out.in6.sin6_family = NGTCP2_AF_INET6;
        out.in6.sin6_port = qToBigEndian(port);
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(&out.in6.sin6_addr, v6.c, sizeof v6.c);
        return sizeof out.in6;
    }
};

void randomBytes(uint8_t* dest, size_t size)
{
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, size);
}

ngtcp2_cid randomConnectionId()
{
    ngtcp2_cid cid{};
    cid.datalen = kConnectionIdLength;
    randomBytes(cid.data, cid.datalen);
    return cid;
}

QByteArray bytesOf(const ngtcp2_cid& cid)
{
    return QByteArray(reinterpret_cast<const char*>(cid.data), static_cast<qsizetype>(cid.datalen));
}

QString applicationErrorText(quint64 code)
{
    // The code comes from the peer, so the cast may give a value that no case names; it then
    // leaves the switch and is shown as a number.
    switch (static_cast<LinkError>(code)) {
    case LinkError::Closed:
        return QStringLiteral("the peer ended the link");
    case LinkError::StreamReset:
        return QStringLiteral("the peer reset the link");
    case LinkError::ProofRefused:
        return QStringLiteral("the host refused the proof of the code");
    case LinkError::ProofLate:
        return QStringLiteral("no proof of the code came in time");
    case LinkError::Full:
        return QStringLiteral("the host takes no more joiners");
    }
    return QStringLiteral("the peer ended the link (error %1)").arg(code);
}

} // namespace

// The library's callbacks. They only record what happened; the signals go out once the library call
// has returned (deliver()), so that a handler may call the connection again.
struct QuicCallbacks {
    static QuicConnection* of(void* userData) { return static_cast<QuicConnection*>(userData); }

    // Reads m_conn at the time of the call. The ref is filled in by the constructor, before m_conn
    // exists, so it could not hold the pointer itself.
    static ngtcp2_conn* getConn(ngtcp2_crypto_conn_ref* ref) { return of(ref->user_data)->m_conn; }

    static void rand(uint8_t* dest, size_t size, const ngtcp2_rand_ctx*) { randomBytes(dest, size); }

    static int newConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void* userData)
    {
        QuicConnection* self = of(userData);
        cid->datalen = length;
        randomBytes(cid->data, length);
        if (self->m_server) {
            // The host derives the token from its secret and the id, so the same pair gives the
            // same token again, even when the connection's state is gone.
            if (ngtcp2_crypto_generate_stateless_reset_token(
                    token, reinterpret_cast<const uint8_t*>(self->m_resetSecret.constData()),
                    static_cast<size_t>(self->m_resetSecret.size()), cid) != 0)
                return NGTCP2_ERR_CALLBACK_FAILURE;
            // Reported from within the library call, unlike the signals, so the caller knows the
            // id before a packet that carries it can arrive.
            if (self->m_cidChanged)
                self->m_cidChanged(bytesOf(*cid), true);
        } else {
            // The joiner has no reset secret to derive a token from, so random bytes serve.
            randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        }
        return 0;
    }

    static int removeConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* userData)
    {
        QuicConnection* self = of(userData);
        // The counterpart of the report in newConnectionId: false says that the library has given
        // up this id.
        if (self->m_cidChanged)
            self->m_cidChanged(bytesOf(*cid), false);
        return 0;
    }

    static int handshakeCompleted(ngtcp2_conn*, void* userData)
    {
        // For the joiner, deliver() acts on this by queueing the proof.
        of(userData)->m_handshakeDone = true;
        return 0;
    }

    static int recvStreamData(ngtcp2_conn* conn, uint32_t flags, int64_t id, uint64_t, const uint8_t* data,
                              size_t size, void* userData, void*)
    {
        QuicConnection* self = of(userData);
        if (!ngtcp2_is_bidi_stream(id)) {
            // Only the joiner's proof comes on a unidirectional stream (the host allows one).
            if (!self->m_server || self->m_proven)
                return 0;
            // The proof may come in pieces, so the total is checked before each append. With a
            // proof of 32 bytes, 20 and then 12 pass, while 20 and then 13 are refused.
            if (self->m_proofReceived.size() + static_cast<qsizetype>(size) > kProofSize) {
                self->refuseProof();
                return 0;
            }
            self->m_proofReceived.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
            // Judged only at the stream's end, so a proof that is cut short is compared too and
            // does not leave the host waiting for more.
            if (flags & NGTCP2_STREAM_DATA_FLAG_FIN)
                self->checkProof();
            return 0;
        }
        if (self->m_server && !self->m_proven) {
            // The host allows no bidirectional stream before the proof; the library refuses one.
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        QuicConnection::Stream& s = self->m_streams[id];
        if (s.resetQueued) {
            // Bytes for a stream that was reset here are thrown away, but their credit goes back
            // at once. Otherwise they would use up the connection's window, which the other
            // streams share.
            ngtcp2_conn_extend_max_stream_offset(conn, id, size);
            ngtcp2_conn_extend_max_offset(conn, size);
            return 0;
        }
        if (size > 0) {
            // Copied, because the library's buffer holds only during the callback. No credit goes
            // back yet; deliver() gives it when the reader gets the bytes.
            s.received.emplace_back(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
            s.receivedBytes += static_cast<qint64>(size);
        }
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN)
            s.finReceived = true;
        return 0;
    }

    static int ackedStreamData(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t size, void* userData,
                               void*)
    {
        QuicConnection* self = of(userData);
        // The library reports acknowledged ranges in order and without gaps, so the end of the
        // range is enough: offset 1000 and size 500 give 1500.
        if (QuicConnection::Stream* s = self->stream(id))
            self->acknowledge(*s, offset + size);
        return 0;
    }

    static int streamOpen(ngtcp2_conn*, int64_t id, void* userData)
    {
        QuicConnection* self = of(userData);
        // Makes the entry even when the stream has brought no data yet, so that deliver() can
        // announce it. An entry that is already there stays as it is.
        if (self->m_server && ngtcp2_is_bidi_stream(id) && self->m_proven)
            self->m_streams.try_emplace(id);
        return 0;
    }

    static int streamClose(ngtcp2_conn* conn, uint32_t, int64_t id, uint64_t, void* userData, void*)
    {
        QuicConnection* self = of(userData);
        if (!ngtcp2_is_bidi_stream(id)) {
            // The proof's stream has no signals to give, so its entry can go at once.
            self->m_streams.erase(id);
            return 0;
        }
        // A closed stream makes room for a new one. Without this, maxStreams would be the total
        // for the whole link and not the number open at once.
        if (self->m_server)
            ngtcp2_conn_extend_max_streams_bidi(conn, 1);
        // The entry stays for now, because bytes may still wait in it; deliver() erases it after
        // they are read.
        if (QuicConnection::Stream* s = self->stream(id))
            s->closedByLibrary = true;
        return 0;
    }

    static int streamReset(ngtcp2_conn*, int64_t id, uint64_t, uint64_t, void* userData, void*)
    {
        // Only noted, so that bytes which came before the reset can be delivered first.
        if (QuicConnection::Stream* s = of(userData)->stream(id))
            s->resetReceived = true;
        return 0;
    }

    static int recvStatelessReset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* userData)
    {
        // The library then reports the connection as draining, and readPacket puts this text
        // before any close code.
        of(userData)->m_pendingFailure =
            QStringLiteral("the peer no longer knows this link (stateless reset)");
        return 0;
    }

    static int extendMaxLocalStreamsBidi(ngtcp2_conn*, uint64_t maxStreams, void* userData)
    {
        // The host raises the joiner's limit only once the proof has checked.
        QuicConnection* self = of(userData);
        // This is how the joiner learns that its proof was accepted: the raised limit is itself
        // the answer.
        if (!self->m_server && maxStreams > 0 && self->m_proofQueued)
            self->m_established = true;
        return 0;
    }

    static int recvDatagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t size, void* userData)
    {
        QuicConnection* self = of(userData);
        // Datagrams may be lost by nature, so one that comes too early is dropped, and so is one
        // that finds the queue full; those already queued are kept.
        if (!self->m_established)
            return 0;
        if (self->m_datagramsIn.size() < static_cast<size_t>(self->m_settings.maxQueuedDatagrams))
            self->m_datagramsIn.emplace_back(reinterpret_cast<const char*>(data),
                                             static_cast<qsizetype>(size));
        return 0;
    }

    static int pathValidation(ngtcp2_conn*, uint32_t, const ngtcp2_path* path,
                              ngtcp2_path_validation_result result, void* userData)
    {
        QuicConnection* self = of(userData);
        // pathOf gives back the caller's PathId with its label. A failed validation is not
        // reported.
        if (result == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS)
            self->m_pathsTaken.push_back(self->pathOf(*path));
        return 0;
    }

    // The joiner's pin: the host's certificate must be the one whose fingerprint came in the sealed
    // meeting messages. A mismatch fails the handshake before any stream data.
    static int verifyPin(gnutls_session_t session) noexcept
    {
        auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
        QuicConnection* self = of(ref->user_data);
        unsigned int count = 0;
        const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session, &count);
        if (!certificates || count == 0) {
            self->m_pendingFailure = QStringLiteral("the host showed no certificate");
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        // This runs inside GnuTLS, a C library, so no exception may leave it. The catch turns one
        // into the same refusal as a wrong fingerprint.
        try {
            // Entry 0 is the host's own certificate. The others are not looked at, since the
            // fingerprint takes the place of a chain check.
            const QByteArray der(reinterpret_cast<const char*>(certificates[0].data),
                                 static_cast<qsizetype>(certificates[0].size));
            if (sameProof(certificateFingerprint(der), self->m_pinnedFingerprint))
                return 0;
        } catch (...) {
        }
        // readPacket shows this text in place of the general one when the library reports the
        // failed handshake.
        self->m_pendingFailure = QStringLiteral("the host's certificate is not the one the code names");
        return GNUTLS_E_CERTIFICATE_ERROR;
    }

    // Fills in the callback table for one side. The library's crypto helpers protect the packets
    // and drive the TLS handshake; the functions above handle ids, streams, datagrams and paths.
    // The sides differ only in the callback for the client's first packet.
    static ngtcp2_callbacks make(bool server)
    {
        ngtcp2_callbacks callbacks{};
        if (server)
            callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        else
            callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
        callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
        callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
        callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
        callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
        callbacks.update_key = ngtcp2_crypto_update_key_cb;
        callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        callbacks.rand = rand;
        callbacks.get_new_connection_id = newConnectionId;
        callbacks.remove_connection_id = removeConnectionId;
        callbacks.handshake_completed = handshakeCompleted;
        callbacks.recv_stream_data = recvStreamData;
        callbacks.acked_stream_data_offset = ackedStreamData;
        callbacks.stream_open = streamOpen;
        callbacks.stream_close = streamClose;
        callbacks.stream_reset = streamReset;
        callbacks.extend_max_local_streams_bidi = extendMaxLocalStreamsBidi;
        callbacks.recv_datagram = recvDatagram;
        callbacks.path_validation = pathValidation;
        callbacks.recv_stateless_reset = recvStatelessReset;
        return callbacks;
    }
};

// Sets up what both sides share; startClient or startServer makes the TLS session and m_conn
// later. The ref has its own allocation, so the address given to GnuTLS stays the same.
QuicConnection::QuicConnection(bool server, SendPacket send, const QuicSettings& settings)
    : m_server(server), m_send(std::move(send)), m_settings(settings),
      m_connRef(std::make_unique<QuicConnRef>()),
      m_copies(settings.redundancy, [this](const QByteArray& bytes, const PathId& path) {
          // Copies go straight to m_send and not through sendPacketOut, which would offer them for
          // copying again. None go out once the link is closed.
          if (m_send && !m_closed)
              m_send(bytes, path);
      })
{
    m_connRef->ref.get_conn = QuicCallbacks::getConn;
    m_connRef->ref.user_data = this;
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    brindock::bind(&m_timer, &QTimer::timeout, this, [this] { onTimer(); });
    // With an interval of 0 it fires when control is back in the event loop, so several writes
    // made in one handler share one flush and can share packets.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    // What waited for the caller (a reader that went on) and what waits to go out.
    brindock::bind(&m_flushTimer, &QTimer::timeout, this, [this] {
        // A handler run by deliver() may delete this object, so self is tested before a member is
        // read again.
        QPointer<QuicConnection> self(this);
        deliver();
        if (self && !m_closed)
            flush();
    });
    m_proofTimer.setSingleShot(true);
    // startServer starts this timer and checkProof stops it. It covers a joiner that completes the
    // handshake but sends no proof, which the library's handshake timeout does not catch.
    brindock::bind(&m_proofTimer, &QTimer::timeout, this, [this] {
        if (!m_proven && !m_closed)
            closeWith(static_cast<quint64>(LinkError::ProofLate),
                      QStringLiteral("no proof of the code came in time"));
    });
}

QuicConnection::~QuicConnection()
{
    // The connection goes before the session it uses, and the session before its credentials. The
    // host's credentials belong to the caller and are not freed here.
    if (m_conn)
        ngtcp2_conn_del(m_conn);
    if (m_session)
        gnutls_deinit(m_session);
    if (m_clientCredentials)
        gnutls_certificate_free_credentials(m_clientCredentials);
}

namespace
{

// Fills in what both sides have in common. The settings stay on this side, while the transport
// parameters are told to the peer; each caller then sets its own stream limits in them.
void setCommonSettings(ngtcp2_settings& settings, ngtcp2_transport_params& params, const QuicSettings& ours)
{
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now();
    settings.cc_algo = NGTCP2_CC_ALGO_BBR2;
    // These are the sizes up to which the library may grow the receive windows; streamWindow and
    // connectionWindow below are the sizes they start with.
    settings.max_window = ours.maxConnectionWindow;
    settings.max_stream_window = ours.maxStreamWindow;
    settings.handshake_timeout = nanoseconds(ours.handshakeTimeout);
    settings.initial_rtt = nanoseconds(ours.initialRtt);
    settings.max_tx_udp_payload_size = static_cast<size_t>(ours.maxUdpPayloadSize);
    settings.rand_ctx = {};
    ngtcp2_transport_params_default(&params);
    // The first is for streams opened on this side, the second for streams the peer opens. They
    // are equal, so a stream's window does not depend on who opened it.
    params.initial_max_stream_data_bidi_local = ours.streamWindow;
    params.initial_max_stream_data_bidi_remote = ours.streamWindow;
    params.initial_max_data = ours.connectionWindow;
    params.max_idle_timeout = nanoseconds(ours.idleTimeout);
    params.max_ack_delay = nanoseconds(ours.maxAckDelay);
    // Naming a size above zero is what allows the peer to send datagrams at all; sendDatagram
    // checks the peer's value in the same way.
    params.max_datagram_frame_size = static_cast<uint64_t>(ours.maxDatagramFrameSize);
    params.active_connection_id_limit = 4;
}

} // namespace

std::unique_ptr<QuicConnection> QuicConnection::connectTo(const PathId& path,
                                                          const QByteArray& pinnedFingerprint,
                                                          const QByteArray& proofKey, SendPacket send,
                                                          const QuicSettings& settings)
{
    // Owned from the start: if startClient throws, the destructor frees whatever had been made by
    // then.
    std::unique_ptr<QuicConnection> connection(new QuicConnection(false, std::move(send), settings));
    connection->startClient(path, pinnedFingerprint, proofKey);
    return connection;
}

void QuicConnection::startClient(const PathId& path, const QByteArray& pinnedFingerprint,
                                 const QByteArray& proofKey)
{
    m_pinnedFingerprint = pinnedFingerprint;
    m_proofKey = proofKey;
    rememberPath(path);
    // GnuTLS reports errors as negative numbers; this turns one into an Error that names the step.
    const auto tls = [](int rv, const char* what) {
        if (rv < 0)
            throw Error(QStringLiteral("The link's TLS: %1: %2")
                            .arg(QString::fromUtf8(what), QString::fromUtf8(gnutls_strerror(rv))));
    };
    tls(gnutls_certificate_allocate_credentials(&m_clientCredentials), "credentials");
    // The pin is the whole check of the host's certificate, as GnuTLS checks no chain unless it is
    // asked to.
    gnutls_certificate_set_verify_function(m_clientCredentials, QuicCallbacks::verifyPin);
    // QUIC does not use TLS's EndOfEarlyData message, hence the flag.
    tls(gnutls_init(&m_session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA), "session");
    tls(gnutls_priority_set_direct(m_session, kPriority, nullptr), "priority");
    if (ngtcp2_crypto_gnutls_configure_client_session(m_session) != 0)
        throw Error(QStringLiteral("The link's TLS: the QUIC session cannot be set up"));
    // verifyPin and the crypto helpers find the connection through this pointer, so it has to be
    // set before the handshake begins.
    gnutls_session_set_ptr(m_session, &m_connRef->ref);
    tls(gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_clientCredentials), "credentials");
    // The length leaves out the terminating zero. The mandatory flag below makes the handshake
    // fail when the two ends share no protocol name.
    const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kLinkAlpn)),
                              sizeof kLinkAlpn - 1};
    tls(gnutls_alpn_set_protocols(m_session, &alpn, 1, GNUTLS_ALPN_MANDATORY), "ALPN");

    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    setCommonSettings(settings, params, m_settings);
    // The host opens no stream of its own.
    params.initial_max_streams_bidi = 0;
    params.initial_max_streams_uni = 0;
    // A client makes up the first destination id itself. It has to be unpredictable, and the keys
    // of the first packets are derived from it.
    const ngtcp2_cid dcid = randomConnectionId();
    const ngtcp2_cid scid = randomConnectionId();
    const ngtcp2_callbacks callbacks = QuicCallbacks::make(false);
    Addresses addresses(path);
    const int rv = ngtcp2_conn_client_new(&m_conn, &dcid, &scid, &addresses.path, NGTCP2_PROTO_VER_V1,
                                          &callbacks, &settings, &params, nullptr, this);
    if (rv != 0)
        throw Error(
            QStringLiteral("The link's QUIC connection: %1").arg(QString::fromUtf8(ngtcp2_strerror(rv))));
    ngtcp2_conn_set_tls_native_handle(m_conn, m_session);
    ngtcp2_conn_set_keep_alive_timeout(m_conn, nanoseconds(m_settings.keepAlive));
    // Nothing is sent from here. The first packet leaves from the event loop, so the caller has
    // time to connect to the signals.
    scheduleFlush();
}

// Gives false when the first packet cannot begin a connection or a step of the set-up fails; no
// signal has gone out then. Once set up, it gives true even if reading that packet ends the link,
// which closed() reports.
bool QuicConnection::startServer(const PathId& path, const QByteArray& firstPacket,
                                 gnutls_certificate_credentials_st* credentials, const QByteArray& proofKey,
                                 const QByteArray& resetSecret,
                                 std::function<void(const QByteArray& cid, bool added)> cidChanged)
{
    m_proofKey = proofKey;
    m_resetSecret = resetSecret;
    m_cidChanged = std::move(cidChanged);
    rememberPath(path);
    ngtcp2_pkt_hd header;
    // Accepts only a packet that can open a connection. Its header supplies the ids and the
    // version used further down.
    if (ngtcp2_accept(&header, reinterpret_cast<const uint8_t*>(firstPacket.constData()),
                      static_cast<size_t>(firstPacket.size())) != 0)
        return false;
    if (gnutls_init(&m_session, GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA) <
            0 ||
        gnutls_priority_set_direct(m_session, kPriority, nullptr) < 0 ||
        ngtcp2_crypto_gnutls_configure_server_session(m_session) != 0)
        return false;
    gnutls_session_set_ptr(m_session, &m_connRef->ref);
    if (gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, credentials) < 0)
        return false;
    const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kLinkAlpn)),
                              sizeof kLinkAlpn - 1};
    if (gnutls_alpn_set_protocols(m_session, &alpn, 1, GNUTLS_ALPN_MANDATORY) < 0)
        return false;

    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    setCommonSettings(settings, params, m_settings);
    // Before the proof: no bidirectional stream, one unidirectional stream for the proof's 32 bytes.
    params.initial_max_streams_bidi = 0;
    params.initial_max_streams_uni = 1;
    params.initial_max_stream_data_uni = kProofSize;
    // The joiner compares this with the id it made up for its first packet, as QUIC demands;
    // without it the handshake would fail.
    params.original_dcid = header.dcid;
    const ngtcp2_cid scid = randomConnectionId();
    params.stateless_reset_token_present = 1;
    // The first source id does not pass through newConnectionId, so its reset token is made here
    // and it is reported separately below.
    if (ngtcp2_crypto_generate_stateless_reset_token(
            params.stateless_reset_token, reinterpret_cast<const uint8_t*>(m_resetSecret.constData()),
            static_cast<size_t>(m_resetSecret.size()), &scid) != 0)
        return false;
    const ngtcp2_callbacks callbacks = QuicCallbacks::make(true);
    Addresses addresses(path);
    // The ids change roles: the joiner's source id becomes the destination of the host's packets.
    if (ngtcp2_conn_server_new(&m_conn, &header.scid, &scid, &addresses.path, header.version, &callbacks,
                               &settings, &params, nullptr, this) != 0)
        return false;
    ngtcp2_conn_set_tls_native_handle(m_conn, m_session);
    ngtcp2_conn_set_keep_alive_timeout(m_conn, nanoseconds(m_settings.keepAlive));
    // Both ids are reported before the first packet is read. The joiner keeps using the id it made
    // up until it has seen the host's, so packets may arrive with either.
    if (m_cidChanged) {
        m_cidChanged(bytesOf(header.dcid), true);
        m_cidChanged(bytesOf(scid), true);
    }
    m_proofTimer.start(m_settings.handshakeTimeout);
    // ngtcp2_accept only looked at the header. The packet still has to be read, as it carries the
    // start of the TLS handshake.
    readPacket(firstPacket, path);
    return true;
}

void QuicConnection::receivePacket(const QByteArray& bytes, const PathId& path)
{
    readPacket(bytes, path);
}

void QuicConnection::readPacket(const QByteArray& bytes, const PathId& path)
{
    if (m_closed || !m_conn)
        return;
    // Done before the library reads the packet, since pathValidation may look this path up through
    // pathOf during that call.
    rememberPath(path);
    Addresses addresses(path);
    ngtcp2_pkt_info info{};
    const int rv = ngtcp2_conn_read_pkt(m_conn, &addresses.path, &info,
                                        reinterpret_cast<const uint8_t*>(bytes.constData()),
                                        static_cast<size_t>(bytes.size()), now());
    if (rv != 0) {
        switch (rv) {
        // The peer has closed, so nothing more may be sent: the branch uses finish(), which writes
        // no packet, and not fail().
        case NGTCP2_ERR_DRAINING: {
            ngtcp2_connection_close_error error;
            // A reason noted by a callback comes first, then the peer's application code. QUIC's
            // own refusal code gets the text of LinkError::Full, and any other code is shown as a
            // number.
            ngtcp2_conn_get_connection_close_error(m_conn, &error);
            if (!m_pendingFailure.isEmpty())
                finish(m_pendingFailure);
            else if (error.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION)
                finish(applicationErrorText(error.error_code));
            else if (error.error_code == NGTCP2_CONNECTION_REFUSED)
                finish(applicationErrorText(static_cast<quint64>(LinkError::Full)));
            else
                finish(QStringLiteral("the peer ended the link (QUIC error %1)").arg(error.error_code));
            return;
        }
        case NGTCP2_ERR_DROP_CONN:
            finish(QStringLiteral("the link's connection was dropped"));
            return;
        // verifyPin may have left a more exact reason than the general text.
        case NGTCP2_ERR_CRYPTO:
            fail(rv,
                 m_pendingFailure.isEmpty() ? QStringLiteral("the TLS handshake failed") : m_pendingFailure);
            return;
        default:
            fail(rv, m_pendingFailure.isEmpty() ? QStringLiteral("the link's QUIC connection failed: %1")
                                                      .arg(QString::fromUtf8(ngtcp2_strerror(rv)))
                                                : m_pendingFailure);
            return;
        }
    }
    // A handler run by deliver() may delete or close this connection. The flush is left to the
    // event loop, so several packets read in a row can be answered together.
    QPointer<QuicConnection> self(this);
    deliver();
    if (self && !m_closed)
        scheduleFlush();
}

// Puts the proof on a unidirectional stream, where flush() sends it like other bytes.
// m_proofQueued is set before anything can fail, so deliver() does not try a second time.
void QuicConnection::queueProof()
{
    m_proofQueued = true;
    if (m_proofKey.isEmpty())
        return; // proves nothing: the host ends the connection when its time is up
    // Taken from this end's session; the host takes the value from its own in checkProof, and the
    // proofs agree only if the values do.
    const QByteArray exported = proofExporterValue(m_session);
    int64_t id = -1;
    if (exported.isEmpty() || ngtcp2_conn_open_uni_stream(m_conn, &id, nullptr) != 0) {
        fail(NGTCP2_ERR_INTERNAL, QStringLiteral("the proof of the code cannot be sent"));
        return;
    }
    Stream& s = m_streams[id];
    // No streamOpened is due for a stream that was opened on this side.
    s.announced = true;
    const QByteArray proof = joinerProof(m_proofKey, exported);
    s.chunks.push_back(proof);
    s.writeEnd = static_cast<quint64>(proof.size());
    s.endQueued = true;
    // The host may have raised the stream limit in the same flight.
    if (ngtcp2_conn_get_streams_bidi_left(m_conn) > 0)
        m_established = true;
}

// The host's half of queueProof: it makes the proof again from its own session and compares. An
// exported value that is empty counts as a refusal.
void QuicConnection::checkProof()
{
    const QByteArray exported = proofExporterValue(m_session);
    if (exported.isEmpty() || !sameProof(joinerProof(m_proofKey, exported), m_proofReceived)) {
        refuseProof();
        return;
    }
    m_proven = true;
    m_established = true;
    m_proofTimer.stop();
    // Raises the joiner's limit from 0 to maxStreams, which the joiner takes as acceptance in
    // extendMaxLocalStreamsBidi.
    ngtcp2_conn_extend_max_streams_bidi(m_conn, static_cast<size_t>(m_settings.maxStreams));
}

// Called during a library callback, where a close packet cannot be written, so the code and text
// are left for deliver(). A second refusal changes nothing.
void QuicConnection::refuseProof()
{
    if (m_pendingClose)
        return;
    m_pendingClose = true;
    m_pendingCloseCode = static_cast<quint64>(LinkError::ProofRefused);
    m_pendingFailure = QStringLiteral("the joiner's proof of the code is wrong");
}

// Gives out what the callbacks noted, in a fixed order: a pending close, the joiner's proof,
// established, datagrams, the streams, then paths. After each signal it tests self and m_closed,
// because a handler may delete or close the connection.
void QuicConnection::deliver()
{
    QPointer<QuicConnection> self(this);
    if (m_pendingClose) {
        m_pendingClose = false;
        closeWith(m_pendingCloseCode, m_pendingFailure);
        return;
    }
    if (!m_server && m_handshakeDone && !m_proofQueued) {
        queueProof();
        if (m_closed)
            return;
    }
    if (m_established && !m_establishedTold) {
        // Set before the signal, so that a deliver() started from within the handler does not tell
        // it twice.
        m_establishedTold = true;
        emit established();
        if (!self || m_closed)
            return;
    }
    if (!m_datagramsIn.empty()) {
        // Taken out of the member first, since a handler that feeds in another packet may add to
        // the queue while this loop runs.
        const std::vector<QByteArray> datagrams = std::move(m_datagramsIn);
        m_datagramsIn.clear();
        for (const QByteArray& datagram : datagrams) {
            emit datagramReceived(datagram);
            if (!self || m_closed)
                return;
        }
    }
    // Handlers can change m_streams, so the loop walks a copy of the ids and looks each stream up
    // again after a signal. A stream opened meanwhile waits for the next call.
    std::vector<qint64> ids;
    ids.reserve(m_streams.size());
    for (const auto& entry : m_streams)
        ids.push_back(entry.first);
    for (const qint64 id : ids) {
        if (!ngtcp2_is_bidi_stream(id))
            continue;
        if (Stream* s = stream(id); s && !s->announced) {
            s->announced = true;
            emit streamOpened(id);
            if (!self || m_closed)
                return;
        }
        while (true) {
            Stream* s = stream(id);
            // A pause or reset made in the streamData handler takes effect here, before the next
            // piece goes out.
            if (!s || s->paused || s->received.empty() || s->resetQueued)
                break;
            QByteArray bytes = std::move(s->received.front());
            s->received.pop_front();
            // Joins small pieces to save signals, adding each one whole. Pieces of 200, 100 and 50
            // KiB go out as 300 and then 50, because 300 has passed the 256 KiB mark.
            while (!s->received.empty() && bytes.size() < kDeliverChunk) {
                bytes.append(s->received.front());
                s->received.pop_front();
            }
            s->receivedBytes -= bytes.size();
            // This credit lets the peer send more. It covers only bytes that have left the queue,
            // so a paused stream fills its window and then holds its sender back.
            ngtcp2_conn_extend_max_stream_offset(m_conn, id, static_cast<uint64_t>(bytes.size()));
            ngtcp2_conn_extend_max_offset(m_conn, static_cast<uint64_t>(bytes.size()));
            emit streamData(id, bytes);
            if (!self || m_closed)
                return;
        }
        Stream* s = stream(id);
        if (!s)
            continue;
        // The peer's end or reset is told only after the last byte. A paused stream keeps both
        // back, even with nothing left to read.
        const bool drained = s->received.empty() && !s->paused && !s->resetQueued;
        if (drained && s->finReceived && !s->finTold) {
            s->finTold = true;
            emit streamFinished(id);
            if (!self || m_closed)
                return;
            s = stream(id);
        }
        if (s && drained && s->resetReceived && !s->resetTold) {
            s->resetTold = true;
            emit streamReset(id);
            if (!self || m_closed)
                return;
            s = stream(id);
        }
        // Two marks keep the signal from coming too often: write() sets the flag at sendHighWater,
        // and it clears only below sendLowWater. With marks of 100 and 25, a queue that reached
        // 100 is reported at 24, not at 99.
        if (s && s->aboveHighWater &&
            static_cast<qint64>(s->writeEnd - s->ackedEnd) < m_settings.sendLowWater) {
            s->aboveHighWater = false;
            emit streamWritable(id);
            if (!self || m_closed)
                return;
            s = stream(id);
        }
        // Unread bytes keep a closed stream's entry alive until the reader takes them, unless the
        // stream was reset here. It is erased before the signal, so the handler finds the stream
        // gone.
        if (s && s->closedByLibrary && (s->received.empty() || s->resetQueued)) {
            m_streams.erase(id);
            emit streamClosed(id);
            if (!self || m_closed)
                return;
        }
    }
    if (!m_pathsTaken.empty()) {
        const std::vector<PathId> taken = std::move(m_pathsTaken);
        m_pathsTaken.clear();
        for (const PathId& path : taken) {
            emit pathChanged(path);
            if (!self || m_closed)
                return;
        }
    }
}

void QuicConnection::scheduleFlush()
{
    // A flush that is already waiting covers this request too.
    if (!m_closed && !m_flushTimer.isActive())
        m_flushTimer.start();
}

// Fills packets until nothing is left, the library holds back or maxPackets is reached. One packet
// may take several calls: while the library answers WRITE_MORE, the loop goes round and adds
// frames to the same buffer. Datagrams go before stream bytes.
void QuicConnection::flush()
{
    if (m_closed || !m_conn)
        return;
    const ngtcp2_tstamp ts = now();
    for (auto& [id, s] : m_streams) {
        // A reset waits until the bytes written before it are acknowledged, so the peer gets those
        // first. With nothing written, 0 >= 0 holds and it goes at once.
        if (s.resetQueued && !s.resetDone && s.ackedEnd >= s.writeEnd) {
            ngtcp2_conn_shutdown_stream(m_conn, id, static_cast<uint64_t>(LinkError::StreamReset));
            s.resetDone = true;
        }
    }
    const size_t payload = std::min(ngtcp2_conn_get_path_max_tx_udp_payload_size(m_conn), kPacketBuffer);
    // The quantum is the burst that congestion control allows: 12,000 bytes at 1,200 a packet make
    // 10 packets. At least one is tried, and the cap of 64 bounds the work of one call.
    const size_t maxPackets = std::clamp<size_t>(ngtcp2_conn_get_send_quantum(m_conn) / payload, 1, 64);
    std::array<uint8_t, kPacketBuffer> buffer;
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    // Streams that cannot send during this call; the next flush() tries them afresh.
    std::set<qint64> blocked;
    size_t packets = 0;
    // Whether the packet being filled holds a stream's bytes or a datagram (its frames may be
    // gathered over several calls).
    bool carriesData = false;
    // Whether a packet larger than a game's went out: only those wait for the pacing.
    bool paced = false;
    while (packets < maxPackets) {
        ngtcp2_ssize written = 0;
        if (!m_datagramsOut.empty() && m_established) {
            int accepted = 0;
            const QByteArray& datagram = m_datagramsOut.front();
            ngtcp2_vec vec{reinterpret_cast<uint8_t*>(const_cast<char*>(datagram.constData())),
                           static_cast<size_t>(datagram.size())};
            written = ngtcp2_conn_writev_datagram(m_conn, &storage.path, &info, buffer.data(), payload,
                                                  &accepted, NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &vec, 1, ts);
            // Accepted means that the datagram is in the packet, even if the packet is not
            // finished, so it can leave the queue.
            if (accepted) {
                m_datagramsOut.pop_front();
                carriesData = true;
            }
            if (written == NGTCP2_ERR_WRITE_MORE)
                continue;
        } else {
            // The next stream with something to send, round the streams in turn.
            Stream* s = nullptr;
            qint64 id = -1;
            for (int pass = 0; pass < 2 && !s; ++pass) {
                // The first pass begins after the stream served last, the second at the front.
                // With streams 0, 4 and 8 and m_lastServed 4, the order is 8, 0, 4.
                auto it = pass == 0 ? m_streams.upper_bound(m_lastServed) : m_streams.begin();
                for (; it != m_streams.end(); ++it) {
                    Stream& candidate = it->second;
                    // A stream whose bytes have all gone out still counts while its end is unsent;
                    // an empty stream that was ended sends its end alone.
                    const bool sendable =
                        !candidate.resetDone && (candidate.sentEnd < candidate.writeEnd ||
                                                 (candidate.endQueued && !candidate.endSent));
                    if (sendable && !blocked.count(it->first)) {
                        s = &candidate;
                        id = it->first;
                        break;
                    }
                }
            }
            if (s) {
                std::array<ngtcp2_vec, kMaxVecs> vecs;
                size_t count = 0;
                // Chunks stay until acknowledged, because the library resends lost bytes from this
                // memory; the walk therefore skips what was sent. With chunks of 100 and 50 bytes,
                // sendBase 0 and sentEnd 120, the first is passed over, the second gives skip 20
                // and length 30, and covered becomes 150.
                quint64 offset = s->sendBase;
                quint64 covered = s->sentEnd;
                for (const QByteArray& chunk : s->chunks) {
                    const quint64 end = offset + static_cast<quint64>(chunk.size());
                    if (end > s->sentEnd) {
                        const quint64 skip = s->sentEnd > offset ? s->sentEnd - offset : 0;
                        vecs[count].base =
                            reinterpret_cast<uint8_t*>(const_cast<char*>(chunk.constData())) + skip;
                        vecs[count].len = static_cast<size_t>(chunk.size()) - static_cast<size_t>(skip);
                        covered = end;
                        if (++count == vecs.size())
                            break;
                    }
                    offset = end;
                }
                uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
                // The end may be flagged only if the gathered chunks reach writeEnd. When more
                // chunks wait than vecs can hold, it is left to a later round.
                if (s->endQueued && covered == s->writeEnd)
                    flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
                ngtcp2_ssize taken = -1;
                written = ngtcp2_conn_writev_stream(m_conn, &storage.path, &info, buffer.data(), payload,
                                                    &taken, flags, id, vecs.data(), count, ts);
                m_lastServed = id;
                // taken stays negative when no stream frame went into the packet. It may also be
                // less than was offered; the end has then not gone out, although the flag was
                // given.
                if (taken >= 0) {
                    carriesData = carriesData || taken > 0;
                    s->sentEnd += static_cast<quint64>(taken);
                    if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sentEnd == s->writeEnd)
                        s->endSent = true;
                }
                if (written == NGTCP2_ERR_WRITE_MORE)
                    continue;
                if (written == NGTCP2_ERR_STREAM_SHUT_WR || written == NGTCP2_ERR_STREAM_NOT_FOUND) {
                    // The peer stopped reading (its reset): nothing more goes out on this stream.
                    s->resetDone = true;
                    s->chunks.clear();
                    // With the marks equal, queuedBytes() gives 0. The entry itself stays, so
                    // bytes still waiting for the reader are kept.
                    s->sendBase = s->ackedEnd = s->sentEnd = s->writeEnd;
                    blocked.insert(id);
                    continue;
                }
                // The peer's window for this stream is used up, but other streams may still have
                // room.
                if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                    blocked.insert(id);
                    continue;
                }
            } else {
                // With id -1 the library writes only what it has itself, such as acknowledgements
                // and lost data, and it finishes a packet that was begun with WRITE_MORE.
                written =
                    ngtcp2_conn_writev_stream(m_conn, &storage.path, &info, buffer.data(), payload, nullptr,
                                              NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr, 0, ts);
            }
        }
        if (written < 0) {
            fail(static_cast<int>(written),
                 QStringLiteral("the link's QUIC connection failed: %1")
                     .arg(QString::fromUtf8(ngtcp2_strerror(static_cast<int>(written)))));
            return;
        }
        // Zero means that there is nothing to send or that congestion control or pacing holds it
        // back; a later packet or the timer leads here again.
        if (written == 0)
            break;
        sendPacketOut(reinterpret_cast<const char*>(buffer.data()), written, storage.path, carriesData);
        carriesData = false;
        paced = paced || static_cast<size_t>(written) > kLargestUnpacedPacket;
        ++packets;
    }
    // The library counts its pacing from this call. A round of packets up to 700 bytes skips it,
    // while a single one of 1,200 among them is enough to make it.
    if (paced)
        ngtcp2_conn_update_pkt_tx_time(m_conn, ts);
    armTimer();
}

// Sets m_timer for the library's next deadline, such as loss detection, a late acknowledgement or
// a timeout. flush() calls it last, because writing packets moves that deadline.
void QuicConnection::armTimer()
{
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(m_conn);
    if (expiry == UINT64_MAX) {
        m_timer.stop();
        return;
    }
    const ngtcp2_tstamp at = now();
    const ngtcp2_tstamp delay = expiry > at ? expiry - at : 0;
    // Rounded up, since waking early would find nothing due: 2.3 ms becomes 3. A deadline that has
    // passed gives 0 and fires at once.
    m_timer.start(static_cast<int>((delay + NGTCP2_MILLISECONDS - 1) / NGTCP2_MILLISECONDS));
}

void QuicConnection::onTimer()
{
    if (m_closed || !m_conn)
        return;
    // The two timeouts below end the link without a packet to the peer, while other errors go
    // through fail(), which sends one. On success, the flush sends what has become due and arms
    // the timer again.
    const int rv = ngtcp2_conn_handle_expiry(m_conn, now());
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
        finish(QStringLiteral("nothing came over the link for %1 s")
                   .arg(m_settings.idleTimeout.count() / 1000.0));
        return;
    }
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        finish(QStringLiteral("the link's handshake did not finish in time"));
        return;
    }
    if (rv != 0) {
        fail(rv, QStringLiteral("the link's QUIC connection failed: %1")
                     .arg(QString::fromUtf8(ngtcp2_strerror(rv))));
        return;
    }
    QPointer<QuicConnection> self(this);
    deliver();
    if (self && !m_closed)
        flush();
}

void QuicConnection::sendPacketOut(const char* data, qsizetype size, const ngtcp2_path& path,
                                   bool carriesData)
{
    if (!m_send)
        return;
    // flush() uses its buffer again for the next packet, so the bytes are copied before they are
    // handed on.
    const QByteArray packet(data, size);
    const PathId id = pathOf(path);
    m_send(packet, id);
    if (carriesData && m_established)
        m_copies.offer(packet, id, carriesData, ngtcp2_conn_get_cwnd_left(m_conn));
}

namespace
{

void writeClose(ngtcp2_conn* conn, const ngtcp2_connection_close_error& error,
                const std::function<void(const char*, qsizetype, const ngtcp2_path&)>& send)
{
    // In these periods a close has already been sent or has come from the peer, so no other is
    // written.
    if (ngtcp2_conn_is_in_closing_period(conn) || ngtcp2_conn_is_in_draining_period(conn))
        return;
    std::array<uint8_t, kPacketBuffer> buffer;
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    ngtcp2_pkt_info info{};
    const ngtcp2_ssize written = ngtcp2_conn_write_connection_close(
        conn, &storage.path, &info, buffer.data(),
        std::min(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn), buffer.size()), &error, now());
    if (written > 0)
        send(reinterpret_cast<const char*>(buffer.data()), written, storage.path);
}

} // namespace

void QuicConnection::fail(int libraryError, const QString& reason)
{
    if (m_closed)
        return;
    ngtcp2_connection_close_error error;
    // A TLS failure goes to the peer as the alert that TLS raised, other library errors as a QUIC
    // transport error.
    if (libraryError == NGTCP2_ERR_CRYPTO)
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&error, ngtcp2_conn_get_tls_alert(m_conn),
                                                                    nullptr, 0);
    else
        ngtcp2_connection_close_error_set_transport_error_liberr(&error, libraryError, nullptr, 0);
    writeClose(m_conn, error, [this](const char* data, qsizetype size, const ngtcp2_path& path) {
        sendPacketOut(data, size, path);
    });
    finish(reason);
}

// Like fail(), but with an application code, which readPacket on the other side turns into text.
// The close packet is written before finish() marks the link as closed.
void QuicConnection::closeWith(quint64 applicationError, const QString& reason)
{
    if (m_closed)
        return;
    ngtcp2_connection_close_error error;
    ngtcp2_connection_close_error_set_application_error(&error, applicationError, nullptr, 0);
    writeClose(m_conn, error, [this](const char* data, qsizetype size, const ngtcp2_path& path) {
        sendPacketOut(data, size, path);
    });
    finish(reason);
}

void QuicConnection::close()
{
    closeWith(static_cast<quint64>(LinkError::Closed), QStringLiteral("the link was ended here"));
}

// Ends the link on this side without sending. m_closed is set before the signal, so calls from the
// handler find the link closed and closed() goes out once. The signal comes last because the
// handler may delete this object; m_conn lives on until the destructor.
void QuicConnection::finish(const QString& reason)
{
    if (m_closed)
        return;
    m_closed = true;
    m_closeReason = reason;
    m_timer.stop();
    m_flushTimer.stop();
    m_proofTimer.stop();
    m_copies.clear();
    emit closed(reason);
}

PathId QuicConnection::pathOf(const ngtcp2_path& path) const
{
    // Searched from the newest entry. A match gives back the caller's own PathId with its label,
    // which the library's addresses do not carry.
    for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it) {
        Addresses known(*it);
        if (ngtcp2_path_eq(&known.path, &path))
            return *it;
    }
    // A path the caller never named: addresses only.
    PathId id;
    id.localAddress = QHostAddress(path.local.addr);
    id.remoteAddress = QHostAddress(path.remote.addr);
    const auto port = [](const ngtcp2_addr& addr) -> quint16 {
        if (addr.addr->sa_family == NGTCP2_AF_INET)
            return qFromBigEndian(reinterpret_cast<const ngtcp2_sockaddr_in*>(addr.addr)->sin_port);
        return qFromBigEndian(reinterpret_cast<const ngtcp2_sockaddr_in6*>(addr.addr)->sin6_port);
    };
    id.localPort = port(path.local);
    id.remotePort = port(path.remote);
    return id;
}

void QuicConnection::rememberPath(const PathId& path)
{
    // A known path takes the new label but keeps its place, so the entry dropped from a full list
    // is the one added first, not the one unused for longest.
    for (PathId& known : m_paths) {
        if (known.sameAddresses(path)) {
            known.label = path.label;
            return;
        }
    }
    if (m_paths.size() == kMaxPaths)
        m_paths.erase(m_paths.begin());
    m_paths.push_back(path);
}

PathId QuicConnection::currentPath() const
{
    // Tests only for m_conn, so the last path can still be asked for after the link has closed.
    if (!m_conn)
        return {};
    return pathOf(*ngtcp2_conn_get_path(m_conn));
}

QuicConnection::Stream* QuicConnection::stream(qint64 id)
{
    const auto it = m_streams.find(id);
    return it == m_streams.end() ? nullptr : &it->second;
}

const QuicConnection::Stream* QuicConnection::stream(qint64 id) const
{
    const auto it = m_streams.find(id);
    return it == m_streams.end() ? nullptr : &it->second;
}

// Frees the chunks that are acknowledged whole. With chunks of 100 and 50 bytes and an end of 120,
// the first goes, sendBase becomes 100, and the second stays until the end reaches 150.
void QuicConnection::acknowledge(Stream& s, quint64 end)
{
    s.ackedEnd = std::max(s.ackedEnd, end);
    while (!s.chunks.empty() && s.sendBase + static_cast<quint64>(s.chunks.front().size()) <= s.ackedEnd) {
        s.sendBase += static_cast<quint64>(s.chunks.front().size());
        s.chunks.pop_front();
    }
}

// Only the joiner opens streams, in line with the limit of 0 it sets for the host in startClient.
// Gives -1 on the host, before the proof is accepted, after the close, or when the host's limit is
// reached.
qint64 QuicConnection::openStream()
{
    if (m_server || !m_established || m_closed)
        return -1;
    int64_t id = -1;
    if (ngtcp2_conn_open_bidi_stream(m_conn, &id, nullptr) != 0)
        return -1;
    // The caller gets the id from this call, so no streamOpened follows.
    m_streams[id].announced = true;
    return id;
}

// True means queued, not sent. Bytes past the high-water mark are still taken; isWritable() turns
// false to tell the caller to wait for streamWritable.
bool QuicConnection::write(qint64 id, const QByteArray& bytes)
{
    Stream* s = stream(id);
    if (m_closed || !s || !ngtcp2_is_bidi_stream(id) || s->endQueued || s->resetQueued || s->resetDone)
        return false;
    if (bytes.isEmpty())
        return true;
    s->chunks.push_back(bytes);
    s->writeEnd += static_cast<quint64>(bytes.size());
    if (static_cast<qint64>(s->writeEnd - s->ackedEnd) >= m_settings.sendHighWater)
        s->aboveHighWater = true;
    scheduleFlush();
    return true;
}

// Counts bytes until they are acknowledged, including those on their way: writeEnd 150 and
// ackedEnd 120 give 30.
qint64 QuicConnection::queuedBytes(qint64 id) const
{
    const Stream* s = stream(id);
    return s ? static_cast<qint64>(s->writeEnd - s->ackedEnd) : 0;
}

bool QuicConnection::isWritable(qint64 id) const
{
    const Stream* s = stream(id);
    return s && !m_closed && !s->aboveHighWater && !s->endQueued && !s->resetQueued && !s->resetDone;
}

// The end goes out behind the bytes already queued, and write() refuses more from here on.
void QuicConnection::endStream(qint64 id)
{
    Stream* s = stream(id);
    if (!s || s->endQueued || s->resetQueued)
        return;
    s->endQueued = true;
    scheduleFlush();
}

// Drops what was received and stops further streamData signals at once. Bytes already written
// still go out, as flush() sends the reset only after they are acknowledged.
void QuicConnection::resetStream(qint64 id)
{
    Stream* s = stream(id);
    if (!s || s->resetQueued)
        return;
    s->resetQueued = true;
    s->received.clear();
    s->receivedBytes = 0;
    scheduleFlush();
}

// Going on schedules a flush because m_flushTimer runs deliver() first, which hands out what
// gathered during the pause.
void QuicConnection::setReceivePaused(qint64 id, bool paused)
{
    Stream* s = stream(id);
    if (!s || s->paused == paused)
        return;
    s->paused = paused;
    if (!paused)
        scheduleFlush();
}

qint64 QuicConnection::bufferedBytes(qint64 id) const
{
    const Stream* s = stream(id);
    return s ? s->receivedBytes : 0;
}

// False means that the datagram was not queued. With a peer limit of 1000, 991 bytes fit (991 + 9)
// and 992 do not, as far as kMaxDatagramSize allows that many.
bool QuicConnection::sendDatagram(const QByteArray& bytes)
{
    if (m_closed || !m_established ||
        m_datagramsOut.size() >= static_cast<size_t>(m_settings.maxQueuedDatagrams))
        return false;
    const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(m_conn);
    // The frame's type and length take at most 9 bytes beside the data; one datagram that fitted no
    // packet would hold up everything behind it.
    if (!remote || bytes.size() > kMaxDatagramSize ||
        static_cast<quint64>(bytes.size()) + 9 > remote->max_datagram_frame_size)
        return false;
    m_datagramsOut.push_back(bytes);
    scheduleFlush();
    return true;
}

// Only the joiner can move the link, since QUIC leaves migration to the client. True means that
// the move has begun; pathChanged follows when the new path has been validated.
bool QuicConnection::migrate(const PathId& path)
{
    if (m_server || m_closed || !m_conn)
        return false;
    rememberPath(path);
    Addresses addresses(path);
    if (ngtcp2_conn_initiate_migration(m_conn, &addresses.path, now()) != 0)
        return false;
    scheduleFlush();
    return true;
}

} // namespace brindock::link
