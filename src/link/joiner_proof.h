#pragma once

#include <QByteArray>
#include <gnutls/gnutls.h>

namespace brindock::link
{

// The joiner's proof that it holds the code, bound to one TLS session: HMAC-SHA256 keyed with the
// 32-byte proof key (derived from the code), over 32 bytes that the session exports (RFC 5705 /
// RFC 8446 §7.5, label kProofExporterLabel, no context). Both ends compute the exported value; only
// a holder of the proof key can compute the HMAC, and it is worth nothing in any other session.
inline constexpr int kProofSize = 32;
inline constexpr char kProofExporterLabel[] = "EXPORTER-brindock-joiner-proof";

// The session's exported value (32 bytes), or empty when the session cannot export yet.
QByteArray proofExporterValue(gnutls_session_t session);
// HMAC-SHA256(proofKey, exporterValue).
QByteArray joinerProof(const QByteArray& proofKey, const QByteArray& exporterValue);
// Compares in time that depends on the sizes only.
bool sameProof(const QByteArray& a, const QByteArray& b);

} // namespace brindock::link
