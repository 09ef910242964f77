/*
 * Converts between TURN values and their wire bytes, keeping no state between calls, so no order
 * of calls is needed. STUN messages arrive already parsed: one reader collects what an answer
 * holds and another takes the peer and payload from a Data indication. ChannelData has its own
 * framing, so it is packed and unpacked here directly from raw bytes. Input that does not fit
 * gives an empty optional rather than an exception or a partial result.
 */
#include "link/turn_codec.h"

#include "host/wire.h"

namespace brindock::link::turn
{

namespace wire = host::wire;

namespace
{

// The IP protocol number of UDP, which REQUESTED-TRANSPORT carries.
constexpr quint8 kProtocolUdp = 17;

} // namespace

QString errorText(int code)
{
    switch (code) {
    case 300:
        return QStringLiteral("error 300: try another server");
    case error::kBadRequest:
        return QStringLiteral("error 400: bad request");
    case error::kUnauthenticated:
        return QStringLiteral("error 401: unauthenticated");
    case error::kForbidden:
        return QStringLiteral("error 403: forbidden");
    case 420:
        return QStringLiteral("error 420: unknown attribute");
    case error::kAllocationMismatch:
        return QStringLiteral("error 437: allocation mismatch");
    case error::kStaleNonce:
        return QStringLiteral("error 438: stale nonce");
    case 440:
        return QStringLiteral("error 440: address family not supported");
    case error::kWrongCredentials:
        return QStringLiteral("error 441: wrong credentials");
    case error::kUnsupportedTransport:
        return QStringLiteral("error 442: UDP relaying not supported");
    case error::kAllocationQuotaReached:
        return QStringLiteral("error 486: allocation quota reached");
    case 500:
        return QStringLiteral("error 500: server error");
    case error::kInsufficientCapacity:
        return QStringLiteral("error 508: insufficient capacity");
    default:
        // An unlisted code is shown as its bare number, so 499 gives "error 499".
        return QStringLiteral("error %1").arg(code);
    }
}

Answer readAnswer(const stun::Message& message)
{
    Answer answer;
    answer.relayed = stun::xorAddress(message, attribute::kXorRelayedAddress);
    answer.mapped = stun::xorAddress(message, stun::attribute::kXorMappedAddress);
    // Read only when exactly four bytes long, since u32 takes four bytes from the offset; any
    // other length leaves the lifetime unset, which differs from a lifetime of 0.
    if (const stun::Attribute* lifetime = message.find(attribute::kLifetime);
        lifetime && lifetime->length == 4)
        answer.lifetime = wire::u32(message.bytes, lifetime->offset);
    answer.error = stun::errorCode(message);
    answer.realm = stun::textValue(message, stun::attribute::kRealm);
    answer.nonce = stun::textValue(message, stun::attribute::kNonce);
    return answer;
}

std::optional<PeerData> readDataIndication(const stun::Message& message)
{
    if (message.method() != kMethodData || message.messageClass() != stun::MessageClass::Indication)
        return std::nullopt;
    const auto peer = stun::xorAddress(message, attribute::kXorPeerAddress);
    auto data = message.value(attribute::kData);
    // Both attributes are needed: a payload without its peer cannot be attributed to a sender.
    if (!peer || !data)
        return std::nullopt;
    return PeerData{*peer, std::move(*data)};
}

QByteArray lifetimeValue(quint32 seconds)
{
    QByteArray value;
    wire::putU32(value, seconds);
    return value;
}

QByteArray udpTransportValue()
{
    QByteArray value;
    wire::putU8(value, kProtocolUdp);
    // The protocol fills one byte; three reserved zero bytes complete the four-byte value.
    value.append(3, '\0');
    return value;
}

QByteArray channelNumberValue(quint16 channel)
{
    QByteArray value;
    wire::putU16(value, channel);
    // The second half of the four-byte value is reserved and sent as zero.
    wire::putU16(value, 0);
    return value;
}

QByteArray encodeSendIndication(const stun::TransactionId& id, const stun::Endpoint& peer,
                                const QByteArray& data)
{
    stun::MessageBuilder builder(stun::messageType(kMethodSend, stun::MessageClass::Indication), id);
    builder.addXorAddress(attribute::kXorPeerAddress, peer);
    builder.add(attribute::kData, data);
    return builder.bytes();
}

bool isChannelData(const QByteArray& datagram)
{
    // Tests only the top two bits, so first bytes 0x40 to 0x7F pass; decodeChannelData narrows
    // that to the valid channel numbers.
    return !datagram.isEmpty() && (wire::u8(datagram, 0) & 0xC0) == 0x40;
}

QByteArray encodeChannelData(quint16 channel, const QByteArray& data)
{
    QByteArray frame;
    frame.reserve(kChannelDataHeader + data.size() + 3);
    wire::putU16(frame, channel);
    wire::putU16(frame, quint16(data.size()));
    frame += data;
    // The header's length leaves the padding out. Five data bytes get (4 - 1) % 4 = 3 zeros; eight
    // get (4 - 0) % 4 = 0, the outer remainder preventing four needless ones.
    frame.append((4 - data.size() % 4) % 4, '\0');
    return frame;
}

std::optional<ChannelData> decodeChannelData(const QByteArray& datagram)
{
    if (datagram.size() < kChannelDataHeader)
        return std::nullopt;
    const quint16 channel = wire::u16(datagram, 0);
    const quint16 length = wire::u16(datagram, 2);
    // The claimed length must fit in what arrived, but bytes beyond it are allowed: a 12-byte
    // datagram with length 5 needs 9, so its last three are dropped as padding. Length 0 is valid
    // and gives empty data.
    if (channel < kFirstChannel || channel > kLastChannel ||
        kChannelDataHeader + qsizetype(length) > datagram.size())
        return std::nullopt;
    return ChannelData{channel, datagram.mid(kChannelDataHeader, length)};
}

} // namespace brindock::link::turn
