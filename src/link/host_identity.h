#pragma once

#include <QByteArray>
#include <gnutls/gnutls.h>

namespace brindock::link
{

// The host's identity for the link: a P-256 key and a self-signed certificate made fresh each time
// hosting starts, never stored. Joiners learn the certificate's fingerprint (SHA-256 of its DER)
// from the sealed meeting messages and pin it; no certificate authority takes part.
class HostIdentity
{
public:
    // Makes a new key and certificate; throws brindock::Error when GnuTLS cannot.
    HostIdentity();
    ~HostIdentity();
    HostIdentity(const HostIdentity&) = delete;
    HostIdentity& operator=(const HostIdentity&) = delete;

    // 32 bytes: SHA-256 of the certificate's DER.
    const QByteArray& fingerprint() const { return m_fingerprint; }
    const QByteArray& certificateDer() const { return m_der; }
    // The credentials a server session presents.
    gnutls_certificate_credentials_t credentials() const { return m_credentials; }

private:
    gnutls_certificate_credentials_t m_credentials = nullptr;
    QByteArray m_der;
    QByteArray m_fingerprint;
};

// SHA-256 of a certificate's DER: what a joiner pins.
QByteArray certificateFingerprint(const QByteArray& der);

} // namespace brindock::link
