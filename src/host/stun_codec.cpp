/*
 * Writes a Binding request and reads the datagram that may answer it, without keeping state
 * between calls. The decoder first turns away what cannot be the answer by type, cookie, length
 * and transaction id, then walks the attributes, testing each length against the end before its
 * value is read. Both address forms go through one reader, and the choice between them is made
 * only after the walk.
 */
#include "host/stun_codec.h"

#include "host/wire.h"

namespace brindock::host::stun
{

namespace
{

constexpr quint16 kBindingRequest = 0x0001;
constexpr quint16 kBindingSuccess = 0x0101;
constexpr quint16 kBindingError = 0x0111;
constexpr quint16 kMappedAddress = 0x0001;
constexpr quint16 kErrorCode = 0x0009;
constexpr quint16 kXorMappedAddress = 0x0020;
constexpr quint8 kFamilyIpv4 = 0x01;

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// The IPv4 value of a (XOR-)MAPPED-ADDRESS; IPv6 and malformed values give nothing.
std::optional<Endpoint> readAddress(const QByteArray& datagram, qsizetype at, quint16 length, bool xored)
{
    // Eight bytes are one unused byte, the family, two of port and four of address; the length
    // test comes first, so the reads below stay inside the value.
    if (length < 8 || wire::u8(datagram, at + 1) != kFamilyIpv4)
        return std::nullopt;
    quint16 port = wire::u16(datagram, at + 2);
    quint32 address = wire::u32(datagram, at + 4);
    if (xored) {
        // The port is masked with the cookie's upper half, 0x2112: 0xE142 on the wire becomes
        // 0xC050, port 49232.
        port ^= quint16(kMagicCookie >> 16);
        address ^= kMagicCookie;
    }
    return Endpoint{QHostAddress(address), port};
}

} // namespace

QByteArray encodeBindingRequest(const TransactionId& id)
{
    QByteArray bytes;
    bytes.reserve(kHeaderLength);
    wire::putU16(bytes, kBindingRequest);
    wire::putU16(bytes, 0);
    wire::putU32(bytes, kMagicCookie);
    bytes.append(reinterpret_cast<const char*>(id.data()), qsizetype(id.size()));
    return bytes;
}

std::optional<BindingAnswer> decodeBindingAnswer(const QByteArray& datagram, const TransactionId& id)
{
    if (datagram.size() < kHeaderLength)
        return std::nullopt;
    const quint16 type = wire::u16(datagram, 0);
    const quint16 length = wire::u16(datagram, 2);
    // Bytes beyond the stated length are tolerated but not read, since the walk stops at the end
    // this length gives.
    if ((type != kBindingSuccess && type != kBindingError) || wire::u32(datagram, 4) != kMagicCookie ||
        length % 4 != 0 || kHeaderLength + qsizetype(length) > datagram.size())
        return std::nullopt;
    for (int i = 0; i < 12; ++i) {
        if (wire::u8(datagram, 8 + i) != id[std::size_t(i)])
            return std::nullopt;
    }
    BindingAnswer answer;
    answer.success = type == kBindingSuccess;
    std::optional<Endpoint> xorMapped;
    std::optional<Endpoint> mapped;
    const qsizetype end = kHeaderLength + length;
    qsizetype at = kHeaderLength;
    while (at < end) {
        if (at + 4 > end)
            return std::nullopt;
        const quint16 attribute = wire::u16(datagram, at);
        const quint16 valueLength = wire::u16(datagram, at + 2);
        const qsizetype value = at + 4;
        if (value + valueLength > end)
            return std::nullopt;
        // The first readable address of each form wins; one that readAddress() rejects leaves its
        // slot empty for a later one.
        if (attribute == kXorMappedAddress && !xorMapped)
            xorMapped = readAddress(datagram, value, valueLength, true);
        else if (attribute == kMappedAddress && !mapped)
            mapped = readAddress(datagram, value, valueLength, false);
        else if (attribute == kErrorCode && valueLength >= 4 && wire::u8(datagram, value + 3) < 100)
            answer.errorCode = (wire::u8(datagram, value + 2) & 0x07) * 100 + wire::u8(datagram, value + 3);
        // Values are padded to a multiple of four bytes.
        at = value + ((valueLength + 3) / 4) * 4;
    }
    // The masked form is preferred, as some NATs rewrite plain addresses they find inside a
    // payload. With neither form the answer still counts, and its address stays null.
    const std::optional<Endpoint>& seen = xorMapped ? xorMapped : mapped;
    if (seen) {
        answer.address = seen->address;
        answer.port = seen->port;
    }
    return answer;
}

} // namespace brindock::host::stun
