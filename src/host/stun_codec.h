#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QtGlobal>
#include <array>
#include <optional>

// STUN (RFC 8489): the Binding request and the address its success answer gives, as the server saw
// the request's source. Pure functions over bytes.
namespace brindock::host::stun
{

inline constexpr quint16 kDefaultPort = 3478;
inline constexpr quint32 kMagicCookie = 0x2112A442;
inline constexpr int kHeaderLength = 20;

using TransactionId = std::array<quint8, 12>;

// A Binding request with no attributes: 20 bytes.
QByteArray encodeBindingRequest(const TransactionId& id);

struct BindingAnswer {
    bool success = false; // a success answer (0x0101), else an error answer (0x0111)
    int errorCode = 0;    // ERROR-CODE of an error answer (class * 100 + number), 0 when absent
    QHostAddress address; // XOR-MAPPED-ADDRESS, else MAPPED-ADDRESS; null when neither (or IPv6)
    quint16 port = 0;
};

// The answer to the Binding request with this transaction id; nothing for anything else (another
// transaction, no magic cookie, a length that does not fit, an attribute running past the end).
std::optional<BindingAnswer> decodeBindingAnswer(const QByteArray& datagram, const TransactionId& id);

} // namespace brindock::host::stun
