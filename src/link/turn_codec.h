#pragma once

#include "host/stun_message.h"

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// TURN (RFC 8656) on the STUN codec: its methods and attributes, what the relay's answers say, and
// the ChannelData frame that carries a bound channel's datagrams. Pure functions over bytes.
namespace brindock::link::turn
{

namespace stun = host::stun;

inline constexpr quint16 kMethodAllocate = 0x003;
inline constexpr quint16 kMethodRefresh = 0x004;
inline constexpr quint16 kMethodSend = 0x006;
inline constexpr quint16 kMethodData = 0x007;
inline constexpr quint16 kMethodCreatePermission = 0x008;
inline constexpr quint16 kMethodChannelBind = 0x009;

namespace attribute
{
inline constexpr quint16 kChannelNumber = 0x000C;
inline constexpr quint16 kLifetime = 0x000D;
inline constexpr quint16 kXorPeerAddress = 0x0012;
inline constexpr quint16 kData = 0x0013;
inline constexpr quint16 kXorRelayedAddress = 0x0016;
inline constexpr quint16 kRequestedTransport = 0x0019;
} // namespace attribute

// The error codes a TURN client acts on.
namespace error
{
inline constexpr int kBadRequest = 400;
inline constexpr int kUnauthenticated = 401;
inline constexpr int kForbidden = 403;
inline constexpr int kAllocationMismatch = 437;
inline constexpr int kStaleNonce = 438;
inline constexpr int kWrongCredentials = 441;
inline constexpr int kUnsupportedTransport = 442;
inline constexpr int kAllocationQuotaReached = 486;
inline constexpr int kInsufficientCapacity = 508;
} // namespace error

// The name RFC 8489 and RFC 8656 give an error code, in the program's words for the ones a relay
// sends; "error N" for the others. The reason text of the answer itself is never shown: it comes from
// the network.
QString errorText(int code);

// Channel numbers: 0x4000 to 0x4FFF.
inline constexpr quint16 kFirstChannel = 0x4000;
inline constexpr quint16 kLastChannel = 0x4FFF;
inline constexpr int kChannelDataHeader = 4;

// What an answer of the relay says, all of it optional: the relayed and mapped addresses and the
// lifetime (Allocate, Refresh), the error, and REALM and NONCE (a 401 or a 438).
struct Answer {
    std::optional<stun::Endpoint> relayed;
    std::optional<stun::Endpoint> mapped;
    std::optional<quint32> lifetime; // seconds
    std::optional<stun::ErrorCode> error;
    std::optional<QByteArray> realm;
    std::optional<QByteArray> nonce;
};
Answer readAnswer(const stun::Message& message);

// A Data indication: the peer the datagram came from and its bytes.
struct PeerData {
    stun::Endpoint peer;
    QByteArray data;
};
std::optional<PeerData> readDataIndication(const stun::Message& message);

// LIFETIME, REQUESTED-TRANSPORT (UDP) and CHANNEL-NUMBER values.
QByteArray lifetimeValue(quint32 seconds);
QByteArray udpTransportValue();
QByteArray channelNumberValue(quint16 channel);

// A Send indication to the peer with the datagram (no credentials: indications carry none).
QByteArray encodeSendIndication(const stun::TransactionId& id, const stun::Endpoint& peer,
                                const QByteArray& data);

// ChannelData: the two top bits 01 tell it from a STUN message. The frame is padded to a multiple of
// four bytes; a reader takes the length from its header and the padding may be absent over UDP.
bool isChannelData(const QByteArray& datagram);
QByteArray encodeChannelData(quint16 channel, const QByteArray& data);
struct ChannelData {
    quint16 channel = 0;
    QByteArray data;
};
std::optional<ChannelData> decodeChannelData(const QByteArray& datagram);

} // namespace brindock::link::turn
