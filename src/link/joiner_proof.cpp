/*
 * Ties a proof to one TLS session: a value exported from the session is run through HMAC-SHA256
 * under the proof key. A GnuTLS failure gives an empty array, which sameProof() rejects.
 */
#include "link/joiner_proof.h"

#include <gnutls/crypto.h>

namespace brindock::link
{

QByteArray proofExporterValue(gnutls_session_t session)
{
    QByteArray value(kProofSize, Qt::Uninitialized);
    const int rv = gnutls_prf_rfc5705(session, sizeof kProofExporterLabel - 1, kProofExporterLabel, 0,
                                      nullptr, static_cast<size_t>(value.size()), value.data());
    if (rv < 0)
        return {};
    return value;
}

QByteArray joinerProof(const QByteArray& proofKey, const QByteArray& exporterValue)
{
    // HMAC-SHA256 writes 32 bytes, so kProofSize must not be smaller.
    QByteArray mac(kProofSize, Qt::Uninitialized);
    if (gnutls_hmac_fast(GNUTLS_MAC_SHA256, proofKey.constData(), static_cast<size_t>(proofKey.size()),
                         exporterValue.constData(), static_cast<size_t>(exporterValue.size()),
                         mac.data()) < 0)
        return {};
    return mac;
}

bool sameProof(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return false;
    // Gathers differences over the whole length with no early exit, so timing does not show where
    // a mismatch starts.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace brindock::link
