// The link's libraries as this build links them (Debian's packages on Linux, the cross-built static
// prefix on Windows): each does the part of its job that its build could break. libsodium seals and
// opens; GnuTLS starts its crypto backend, makes a self-signed certificate, verifies its signature
// and gives its SHA-256 fingerprint; ngtcp2 with the GnuTLS crypto library writes a client's first
// Initial packet, which crosses real UDP sockets and parses as one; libmosquitto subscribes and
// publishes through a real broker (BRINDOCK_TEST_BROKER, started by tests/link/with-broker.sh).

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>
#include <ctime>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <memory>
#include <mosquitto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <sodium.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace
{

// A stateless deleter for the C libraries' handles. The free function is a template argument, so
// no function pointer is kept in the unique_ptr, and since unique_ptr skips its deleter for null,
// Free is not called on an empty handle. T is the pointer type itself, such as gnutls_x509_crt_t.
template <typename T, void (*Free)(T)> struct Freer {
    void operator()(T p) const { Free(p); }
};
using Crt = std::unique_ptr<gnutls_x509_crt_int, Freer<gnutls_x509_crt_t, gnutls_x509_crt_deinit>>;
using Key =
    std::unique_ptr<gnutls_x509_privkey_int, Freer<gnutls_x509_privkey_t, gnutls_x509_privkey_deinit>>;

// Copies the datum, so the caller may free GnuTLS's buffer as soon as this returns.
QByteArray datumBytes(const gnutls_datum_t& datum)
{
    return QByteArray(reinterpret_cast<const char*>(datum.data), int(datum.size));
}

// A self-signed P-256 certificate, as the host of a link makes one.
std::pair<Crt, Key> selfSignedCertificate()
{
    // On a failed step both halves of the pair come back null, which is why the caller tests crt
    // and key before it uses them.
    gnutls_x509_privkey_t rawKey = nullptr;
    gnutls_x509_crt_t rawCrt = nullptr;
    if (gnutls_x509_privkey_init(&rawKey) < 0 || gnutls_x509_crt_init(&rawCrt) < 0)
        return {};
    // The smart pointers own the handles from here, so a return below frees both. The raw names
    // stay in use only as arguments.
    Key key(rawKey);
    Crt crt(rawCrt);
    const unsigned char serial[] = {0x01, 0x02, 0x03, 0x04};
    const char name[] = "brindock link test";
    const time_t now = std::time(nullptr);
    // The || chain runs in order and stops at the first negative result. Signing comes last
    // because the signature covers the fields set before it, and rawCrt is passed as its own
    // issuer, which makes it self-signed. Activation lies 60 seconds back so that the certificate
    // is already valid when it is verified, and it expires after a day (86400 s). The name goes in
    // without its terminating NUL: 18 bytes, not 19.
    if (gnutls_x509_privkey_generate(rawKey, GNUTLS_PK_ECDSA,
                                     GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0) < 0 ||
        gnutls_x509_crt_set_key(rawCrt, rawKey) < 0 || gnutls_x509_crt_set_version(rawCrt, 3) < 0 ||
        gnutls_x509_crt_set_serial(rawCrt, serial, sizeof serial) < 0 ||
        gnutls_x509_crt_set_activation_time(rawCrt, now - 60) < 0 ||
        gnutls_x509_crt_set_expiration_time(rawCrt, now + 86400) < 0 ||
        gnutls_x509_crt_set_dn_by_oid(rawCrt, GNUTLS_OID_X520_COMMON_NAME, 0, name, sizeof name - 1) < 0 ||
        gnutls_x509_crt_sign2(rawCrt, rawCrt, rawKey, GNUTLS_DIG_SHA256, 0) < 0)
        return {};
    return {std::move(crt), std::move(key)};
}

// What ngtcp2's GnuTLS crypto library asks of the connection it serves.
struct ClientConn {
    // The handles start null so that the destructor can clean up after a setup that stopped
    // halfway: a failing QCOMPARE returns from the test at once. The object must stay where it is
    // once set up, because the session holds the address of ref and ref holds the address of the
    // object.
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t session = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    ngtcp2_crypto_conn_ref ref{};
    ~ClientConn()
    {
        // Users go before what they use: the connection holds the session as its TLS handle, and
        // the session refers to the credentials without owning them.
        if (conn)
            ngtcp2_conn_del(conn);
        if (session)
            gnutls_deinit(session);
        if (credentials)
            gnutls_certificate_free_credentials(credentials);
    }
};

void randomBytes(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*)
{
    randombytes_buf(dest, length);
}

// ngtcp2 chooses the length and provides both buffers. The token has a fixed size of its own,
// apart from the ID's length. Returning 0 reports success; another value would make ngtcp2 give up
// the operation.
int newConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t length, void*)
{
    randombytes_buf(cid->data, length);
    cid->datalen = length;
    randombytes_buf(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
}

// The clock starts at the first call and is shared by later ones, so the connection's initial_ts
// and the time given when writing a packet are on one scale and do not run backwards. The added 1
// keeps the result above zero: 0 ns elapsed gives 1.
ngtcp2_tstamp nowNanoseconds()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return ngtcp2_tstamp(clock.nsecsElapsed()) + 1;
}

// What the MQTT callbacks and the test share, handed to them as the client's user pointer. The two
// -1 values mean "not yet", since 0 is a real value for both the connect result and the QoS.
struct MqttRun {
    QByteArray topic = "brindock/test/libraries";
    // The length is given because the text holds a NUL: measured as a C string it would end after
    // "sealed", 6 bytes instead of 17. The NUL and the 0xff show whether the payload travels as
    // bytes and not as text.
    QByteArray payload{"sealed\0 bytes \x01\x02\xff", 17};
    int connectResult = -1;
    bool subscribed = false;
    bool published = false;
    QByteArray received;
    int receivedQos = -1;
};

} // namespace

class TestLinkLibraries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // sodium_init() gives 0 the first time, 1 if the library was already initialised and -1 on
        // failure, hence the test for >= 0.
        QVERIFY(sodium_init() >= 0);
        QCOMPARE(gnutls_global_init(), 0);
        QCOMPARE(mosquitto_lib_init(), MOSQ_ERR_SUCCESS);
        qInfo("GnuTLS %s, ngtcp2 %s, libsodium %s", gnutls_check_version(nullptr),
              ngtcp2_version(0)->version_str, sodium_version_string());
    }
    void cleanupTestCase()
    {
        mosquitto_lib_cleanup();
        gnutls_global_deinit();
    }

    // A sealed box opens with the recipient's keys, and not once a byte of it is changed; the
    // meeting messages' authenticated encryption round-trips and refuses a wrong key.
    void sodiumSealsAndOpens()
    {
        unsigned char publicKey[crypto_box_PUBLICKEYBYTES], secretKey[crypto_box_SECRETKEYBYTES];
        QCOMPARE(crypto_box_keypair(publicKey, secretKey), 0);
        const QByteArray message = "the host's candidates";
        // A sealed box is longer than its message by a fixed overhead, the ephemeral public key
        // and the tag: 21 bytes of message become 21 + 48 = 69.
        QByteArray sealed(message.size() + int(crypto_box_SEALBYTES), '\0');
        auto* sealedBytes = reinterpret_cast<unsigned char*>(sealed.data());
        const auto* messageBytes = reinterpret_cast<const unsigned char*>(message.constData());
        QCOMPARE(crypto_box_seal(sealedBytes, messageBytes, message.size(), publicKey), 0);
        QByteArray opened(message.size(), '\0');
        auto* openedBytes = reinterpret_cast<unsigned char*>(opened.data());
        QCOMPARE(crypto_box_seal_open(openedBytes, sealedBytes, sealed.size(), publicKey, secretKey), 0);
        QCOMPARE(opened, message);
        // Flipping one bit of the last byte is enough, as the tag covers the whole ciphertext. No
        // other QByteArray shares this buffer, so sealedBytes still points at the changed bytes.
        sealed[sealed.size() - 1] = char(sealed.back() ^ 0x01);
        QCOMPARE(crypto_box_seal_open(openedBytes, sealedBytes, sealed.size(), publicKey, secretKey), -1);

        unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
        unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
        crypto_aead_xchacha20poly1305_ietf_keygen(key);
        randombytes_buf(nonce, sizeof nonce);
        // Here the overhead is the 16-byte tag alone, 37 bytes in all. The nonce is not part of
        // the box, so decryption has to be given the same one.
        QByteArray box(message.size() + int(crypto_aead_xchacha20poly1305_ietf_ABYTES), '\0');
        unsigned long long boxLength = 0, openedLength = 0;
        auto* boxBytes = reinterpret_cast<unsigned char*>(box.data());
        QCOMPARE(crypto_aead_xchacha20poly1305_ietf_encrypt(boxBytes, &boxLength, messageBytes,
                                                            message.size(), nullptr, 0, nullptr, nonce, key),
                 0);
        QCOMPARE(crypto_aead_xchacha20poly1305_ietf_decrypt(openedBytes, &openedLength, nullptr, boxBytes,
                                                            boxLength, nullptr, 0, nonce, key),
                 0);
        QCOMPARE(opened.left(int(openedLength)), message);
        // One flipped bit makes a key that surely differs. Box and nonce stay as they were, so the
        // refusal can come only from the key.
        key[0] ^= 0x80;
        QCOMPARE(crypto_aead_xchacha20poly1305_ietf_decrypt(openedBytes, &openedLength, nullptr, boxBytes,
                                                            boxLength, nullptr, 0, nonce, key),
                 -1);
    }

    // The certificate verifies against itself, and its SHA-256 fingerprint as GnuTLS gives it is the
    // hash of its DER as Qt computes it.
    void gnutlsMakesAndFingerprintsACertificate()
    {
        auto [crt, key] = selfSignedCertificate();
        QVERIFY(crt && key);
        gnutls_datum_t der{};
        QCOMPARE(gnutls_x509_crt_export2(crt.get(), GNUTLS_X509_FMT_DER, &der), 0);
        // GnuTLS allocated der.data, so the bytes are copied out first and the buffer is then
        // released with GnuTLS's own free.
        const QByteArray derBytes = datumBytes(der);
        gnutls_free(der.data);
        QVERIFY(derBytes.size() > 200);

        unsigned char fingerprint[32];
        // Capacity on the way in, bytes written on the way out; the check after the call makes
        // sure all 32 were filled.
        size_t size = sizeof fingerprint;
        QCOMPARE(gnutls_x509_crt_get_fingerprint(crt.get(), GNUTLS_DIG_SHA256, fingerprint, &size), 0);
        QCOMPARE(size, sizeof fingerprint);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(fingerprint), int(size)),
                 QCryptographicHash::hash(derBytes, QCryptographicHash::Sha256));

        // The one certificate serves both as the chain to verify and as the list of trusted
        // issuers.
        gnutls_x509_crt_t list[] = {crt.get()};
        // Starts with all bits set, so a status that was not written cannot pass for 0, which
        // means no objection.
        unsigned int status = ~0u;
        QCOMPARE(gnutls_x509_crt_list_verify(list, 1, list, 1, nullptr, 0, 0, &status), 0);
        QCOMPARE(status, 0u);
        // The same certificate with a byte of its name changed after signing fails.
        QByteArray changed = derBytes;
        // DER stores the name as plain bytes, so it can be searched for. indexOf gives -1 when it
        // is missing, and 0 is impossible because the outer structure's header comes first.
        const int at = changed.indexOf("brindock link test");
        QVERIFY(at > 0);
        // One letter replaces another, so the DER lengths still fit and the import below succeeds;
        // the refusal then comes from verification and not from parsing. Writing detaches this
        // copy, and derBytes keeps its bytes.
        changed[at] = 'B';
        gnutls_x509_crt_t raw = nullptr;
        QCOMPARE(gnutls_x509_crt_init(&raw), 0);
        const Crt changedCrt(raw);
        const gnutls_datum_t changedDer{reinterpret_cast<unsigned char*>(changed.data()),
                                        unsigned(changed.size())};
        QCOMPARE(gnutls_x509_crt_import(raw, &changedDer, GNUTLS_X509_FMT_DER), 0);
        gnutls_x509_crt_t changedList[] = {raw};
        // The call itself returns 0 for a bad certificate too, as it only says that verification
        // ran. The verdict is in the status bits.
        QCOMPARE(gnutls_x509_crt_list_verify(changedList, 1, list, 1, nullptr, 0, 0, &status), 0);
        QVERIFY(status & GNUTLS_CERT_INVALID);
    }

    // A QUIC client on GnuTLS writes its first Initial packet (a TLS 1.3 ClientHello, encrypted and
    // header-protected with the Initial keys); it crosses two real UDP sockets and parses there as
    // an Initial for the connection ID the client chose.
    void ngtcp2WritesAClientInitial()
    {
        QUdpSocket client, server;
        // Port 0 lets the system pick a free port, which localPort() then reports.
        QVERIFY(client.bind(QHostAddress::LocalHost, 0));
        QVERIFY(server.bind(QHostAddress::LocalHost, 0));
        sockaddr_in local{}, remote{};
        local.sin_family = remote.sin_family = AF_INET;
        local.sin_addr.s_addr = remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(client.localPort());
        remote.sin_port = htons(server.localPort());
        // The path holds pointers to the two addresses, not copies. ngtcp2 does no I/O itself: it
        // needs the path for its bookkeeping, and the test sends the bytes.
        const ngtcp2_path path{{reinterpret_cast<sockaddr*>(&local), sizeof local},
                               {reinterpret_cast<sockaddr*>(&remote), sizeof remote},
                               nullptr};

        ClientConn c;
        QCOMPARE(gnutls_certificate_allocate_credentials(&c.credentials), 0);
        // QUIC has no EndOfEarlyData message, so GnuTLS is told to leave it out. The priorities
        // below allow TLS 1.3 alone, the version QUIC requires.
        QCOMPARE(
            gnutls_init(&c.session, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA),
            0);
        QCOMPARE(gnutls_priority_set_direct(c.session,
                                            "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:"
                                            "+AES-256-GCM:+CHACHA20-POLY1305",
                                            nullptr),
                 0);
        QCOMPARE(gnutls_credentials_set(c.session, GNUTLS_CRD_CERTIFICATE, c.credentials), 0);
        QCOMPARE(ngtcp2_crypto_gnutls_configure_client_session(c.session), 0);
        // 8 is the length of "brindock" without its NUL. The const_cast is needed only because a
        // datum's pointer is not const.
        const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("brindock")), 8};
        QCOMPARE(gnutls_alpn_set_protocols(c.session, &alpn, 1, GNUTLS_ALPN_MANDATORY), 0);
        // The crypto library's callbacks get from the TLS session to the connection this way:
        // session pointer, ref, user_data, conn. The field is read at each call, so it can be set
        // up while conn is still null.
        c.ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
            return static_cast<ClientConn*>(ref->user_data)->conn;
        };
        c.ref.user_data = &c;
        gnutls_session_set_ptr(c.session, &c.ref);

        ngtcp2_callbacks callbacks{};
        // The crypto library supplies the callbacks for keys, packet protection and handshake
        // data; only randomness and new connection IDs come from the functions above.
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
        callbacks.rand = randomBytes;
        callbacks.get_new_connection_id = newConnectionId;
        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = nowNanoseconds();
        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        params.initial_max_streams_bidi = 4;
        params.initial_max_data = 1 << 20;
        params.initial_max_stream_data_bidi_local = 1 << 18;
        ngtcp2_cid dcid{}, scid{};
        // The client invents both IDs. The Initial keys are derived from the destination ID, and
        // QUIC wants at least 8 bytes there; 16 are used.
        dcid.datalen = 16;
        scid.datalen = 8;
        randombytes_buf(dcid.data, dcid.datalen);
        randombytes_buf(scid.data, scid.datalen);
        QCOMPARE(ngtcp2_conn_client_new(&c.conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                        &settings, &params, nullptr, &c),
                 0);
        // Must come before the first write, which makes the TLS session produce its ClientHello.
        ngtcp2_conn_set_tls_native_handle(c.conn, c.session);

        QByteArray packet(1452, '\0');
        ngtcp2_path_storage written;
        ngtcp2_path_storage_zero(&written);
        // The first write triggers client_initial, which installs the Initial keys and starts the
        // handshake. A negative result is an error code, so the length check below catches
        // failures as well as short packets and prints the number.
        const ngtcp2_ssize length =
            ngtcp2_conn_write_pkt(c.conn, &written.path, nullptr, reinterpret_cast<uint8_t*>(packet.data()),
                                  size_t(packet.size()), nowNanoseconds());
        // A client pads the datagram of its Initial to at least 1200 bytes (RFC 9000 section 14.1).
        QVERIFY2(length >= 1200, qPrintable(QString::number(length)));
        packet.truncate(int(length));
        QCOMPARE(client.writeDatagram(packet, QHostAddress::LocalHost, server.localPort()), qint64(length));

        QVERIFY(server.waitForReadyRead(5000));
        const QNetworkDatagram datagram = server.receiveDatagram();
        QCOMPARE(datagram.data(), packet);
        QCOMPARE(datagram.senderPort(), int(client.localPort()));
        ngtcp2_pkt_hd header{};
        // ngtcp2_accept needs no keys: the type, version and both connection IDs stand unencrypted
        // in a long header.
        QCOMPARE(ngtcp2_accept(&header, reinterpret_cast<const uint8_t*>(datagram.data().constData()),
                               size_t(datagram.data().size())),
                 0);
        QCOMPARE(header.type, uint8_t(NGTCP2_PKT_INITIAL));
        QCOMPARE(header.version, NGTCP2_PROTO_VER_V1);
        QVERIFY(ngtcp2_cid_eq(&header.dcid, &dcid));
        QVERIFY(ngtcp2_cid_eq(&header.scid, &scid));
    }

    // Subscribe, then publish at QoS 1 to the same topic: the broker's acknowledgement and the
    // message itself come back, bytes intact.
    void mosquittoPublishesAndReceives()
    {
        const QByteArray broker = qgetenv("BRINDOCK_TEST_BROKER");
        QVERIFY2(!broker.isEmpty(),
                 "BRINDOCK_TEST_BROKER names no broker (tests/link/with-broker.sh sets it)");
        // Splits at the last colon: "localhost:1883" has it at 9, giving host "localhost" and port
        // 1883.
        const int colon = broker.lastIndexOf(':');
        const QByteArray host = broker.left(colon);
        const int port = broker.mid(colon + 1).toInt();

        // Declared before the client so that it is destroyed after it; the callbacks write through
        // this pointer.
        MqttRun run;
        const std::unique_ptr<mosquitto, Freer<mosquitto*, mosquitto_destroy>> client(
            mosquitto_new("brindock-libraries-test", true, &run));
        QVERIFY(client);
        // The callbacks form a chain, each step started by the broker's answer to the one before.
        // They capture nothing, as the C interface takes plain function pointers, so their state
        // comes through data.
        mosquitto_connect_callback_set(client.get(), [](mosquitto* m, void* data, int result) {
            auto* r = static_cast<MqttRun*>(data);
            r->connectResult = result;
            if (result == 0)
                mosquitto_subscribe(m, nullptr, r->topic.constData(), 1);
        });
        mosquitto_subscribe_callback_set(client.get(), [](mosquitto* m, void* data, int, int, const int*) {
            auto* r = static_cast<MqttRun*>(data);
            r->subscribed = true;
            // Publishing waits for the subscription's acknowledgement: the message is not
            // retained, so one sent earlier could miss this subscriber.
            mosquitto_publish(m, nullptr, r->topic.constData(), int(r->payload.size()),
                              r->payload.constData(), 1, false);
        });
        // For a QoS 1 message this callback runs when the broker's acknowledgement arrives, not
        // when the message is sent.
        mosquitto_publish_callback_set(
            client.get(), [](mosquitto*, void* data, int) { static_cast<MqttRun*>(data)->published = true; });
        mosquitto_message_callback_set(
            client.get(), [](mosquitto*, void* data, const mosquitto_message* message) {
                auto* r = static_cast<MqttRun*>(data);
                // Copied, because the library frees the message after the callback returns, and by
                // length, so the NUL inside survives.
                r->received = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
                r->receivedQos = message->qos;
            });
        QCOMPARE(mosquitto_connect(client.get(), host.constData(), port, 30), MOSQ_ERR_SUCCESS);
        const QDeadlineTimer deadline(10000);
        // The acknowledgement and the message may arrive in either order, so the loop waits for
        // both. Each round waits up to 100 ms for traffic and runs the callbacks on this thread.
        // After 10 seconds it ends anyway, and the checks below show which step was not reached.
        while (!(run.published && run.receivedQos >= 0) && !deadline.hasExpired())
            QCOMPARE(mosquitto_loop(client.get(), 100, 1), MOSQ_ERR_SUCCESS);
        QCOMPARE(run.connectResult, 0);
        QVERIFY(run.subscribed);
        QVERIFY(run.published);
        QCOMPARE(run.received, run.payload);
        QCOMPARE(run.receivedQos, 1);
        QCOMPARE(mosquitto_disconnect(client.get()), MOSQ_ERR_SUCCESS);
    }
};

QTEST_GUILESS_MAIN(TestLinkLibraries)
#include "test_link_libraries.moc"
