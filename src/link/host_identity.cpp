/*
 * Builds a self-signed certificate in memory and loads it with its key into GnuTLS credentials.
 * The constructor does the work in one pass: key, certificate fields, signature, DER export,
 * fingerprint, credentials. A GnuTLS failure on the way ends in check(), which throws, so a
 * constructed HostIdentity is complete.
 */
#include "link/host_identity.h"

#include "base/error.h"

#include <QString>
#include <array>
#include <ctime>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>

namespace brindock::link
{

namespace
{

// GnuTLS reports failure as a negative code; zero and above pass. The second argument names the
// step in the message.
void check(int rv, const char* what)
{
    if (rv < 0)
        throw Error(QStringLiteral("The link's certificate: %1: %2")
                        .arg(QString::fromUtf8(what), QString::fromUtf8(gnutls_strerror(rv))));
}

struct PrivateKey {
    gnutls_x509_privkey_t key = nullptr;
    PrivateKey() { check(gnutls_x509_privkey_init(&key), "key"); }
    ~PrivateKey() { gnutls_x509_privkey_deinit(key); }
};

struct Certificate {
    gnutls_x509_crt_t crt = nullptr;
    Certificate() { check(gnutls_x509_crt_init(&crt), "certificate"); }
    ~Certificate() { gnutls_x509_crt_deinit(crt); }
};

} // namespace

QByteArray certificateFingerprint(const QByteArray& der)
{
    // SHA-256 fills all 32 bytes, so the buffer need not be cleared first.
    QByteArray digest(32, Qt::Uninitialized);
    check(
        gnutls_hash_fast(GNUTLS_DIG_SHA256, der.constData(), static_cast<size_t>(der.size()), digest.data()),
        "fingerprint");
    return digest;
}

HostIdentity::HostIdentity()
{
    PrivateKey key;
    check(gnutls_x509_privkey_generate(key.key, GNUTLS_PK_ECDSA,
                                       GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "key");
    Certificate certificate;
    check(gnutls_x509_crt_set_version(certificate.crt, 3), "version");
    std::array<unsigned char, 16> serial{};
    check(gnutls_rnd(GNUTLS_RND_NONCE, serial.data(), serial.size()), "serial");
    serial[0] &= 0x7f; // a positive number
    check(gnutls_x509_crt_set_serial(certificate.crt, serial.data(), serial.size()), "serial");
    const std::time_t now = std::time(nullptr);
    // A day back, for clocks that disagree; the pin, not the dates, is what a joiner checks.
    check(gnutls_x509_crt_set_activation_time(certificate.crt, now - 24 * 3600), "dates");
    check(gnutls_x509_crt_set_expiration_time(certificate.crt, now + 365 * 24 * 3600), "dates");
    const char* error = nullptr;
    check(gnutls_x509_crt_set_dn(certificate.crt, "CN=Brindock host", &error), "name");
    check(gnutls_x509_crt_set_key(certificate.crt, key.key), "key");
    // Signing follows the setters because the signature covers the fields they set. The
    // certificate is passed twice, as subject and as its own issuer.
    check(gnutls_x509_crt_sign2(certificate.crt, certificate.crt, key.key, GNUTLS_DIG_SHA256, 0),
          "signature");

    gnutls_datum_t der{};
    check(gnutls_x509_crt_export2(certificate.crt, GNUTLS_X509_FMT_DER, &der), "export");
    m_der = QByteArray(reinterpret_cast<const char*>(der.data), static_cast<qsizetype>(der.size));
    // GnuTLS allocated this buffer and m_der holds its own copy, so it is released here.
    gnutls_free(der.data);
    m_fingerprint = certificateFingerprint(m_der);

    check(gnutls_certificate_allocate_credentials(&m_credentials), "credentials");
    const int rv = gnutls_certificate_set_x509_key(m_credentials, &certificate.crt, 1, key.key);
    if (rv < 0) {
        // The destructor does not run when a constructor throws, so the credentials are freed
        // before check() throws.
        gnutls_certificate_free_credentials(m_credentials);
        check(rv, "credentials");
    }
}

HostIdentity::~HostIdentity()
{
    gnutls_certificate_free_credentials(m_credentials);
}

} // namespace brindock::link
