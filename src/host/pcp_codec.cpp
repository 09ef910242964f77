/*
 * Builds the 60-byte PCP MAP request and reads what comes back. decodeMapAnswer looks at the
 * version first, because it decides the layout: version 0 yields only a result code, version 2 the
 * whole mapping. Callers must check the version in the same way before they read resultCode, as
 * the two protocols number their codes differently. answers() then ties a version 2 reply to its
 * request.
 */
#include "host/pcp_codec.h"

#include "host/wire.h"

namespace brindock::host::pcp
{

namespace
{

// IP protocol numbers, which the MAP payload carries in one byte.
constexpr quint8 kProtocolUdp = 17;
constexpr quint8 kProtocolTcp = 6;

// An IPv4 address as PCP writes every address: IPv4-mapped IPv6, ::ffff:a.b.c.d.
void putMappedIpv4(QByteArray& bytes, quint32 ipv4)
{
    // Ten zero bytes, two of 0xff and the four of the address fill the 16-byte field.
    bytes.append(10, '\0');
    bytes.append(2, '\xff');
    wire::putU32(bytes, ipv4);
}

// Reads 16 bytes from `at`, so the caller must have checked the length. An address without the
// ::ffff: prefix gives a null QHostAddress, not a failed decode.
QHostAddress readMappedIpv4(const QByteArray& bytes, qsizetype at)
{
    for (int i = 0; i < 10; ++i) {
        if (bytes[at + i] != '\0')
            return {};
    }
    if (wire::u8(bytes, at + 10) != 0xff || wire::u8(bytes, at + 11) != 0xff)
        return {};
    return QHostAddress(wire::u32(bytes, at + 12));
}

} // namespace

QByteArray encodeMapRequest(const MapRequest& request)
{
    QByteArray bytes;
    bytes.reserve(kMapLength);
    wire::putU8(bytes, kVersion);
    wire::putU8(bytes, kOpcodeMap);
    // Two reserved bytes, so that the lifetime starts at offset 4.
    wire::putU16(bytes, 0);
    wire::putU32(bytes, request.lifetime);
    putMappedIpv4(bytes, request.client.toIPv4Address());
    // The header ends at 1+1+2+4+16 = 24, so the nonce lies at 24 to 35, where decodeMapAnswer
    // reads it back.
    bytes.append(reinterpret_cast<const char*>(request.nonce.data()), qsizetype(request.nonce.size()));
    wire::putU8(bytes, request.transport == Transport::Udp ? kProtocolUdp : kProtocolTcp);
    // Three reserved bytes after the protocol at 36 put the ports at 40 and 42 and the external
    // address at 44.
    bytes.append(3, '\0');
    wire::putU16(bytes, request.internalPort);
    wire::putU16(bytes, request.suggestedExternalPort);
    // No external address asked for: the IPv4-mapped any address.
    putMappedIpv4(bytes, 0);
    return bytes;
}

std::optional<MapAnswer> decodeMapAnswer(const QByteArray& datagram)
{
    if (datagram.size() < 4)
        return std::nullopt;
    MapAnswer answer;
    answer.version = wire::u8(datagram, 0);
    const quint8 opcode = wire::u8(datagram, 1);
    if (answer.version == 0) {
        // RFC 6887 section 9: a NAT-PMP server answers a PCP request with its own "unsupported version".
        if (datagram.size() < 8 || (opcode & kResponseBit) == 0)
            return std::nullopt;
        // NAT-PMP's code is two bytes wide from offset 2; PCP's is the single byte at offset 3.
        answer.resultCode = quint8(wire::u16(datagram, 2));
        return answer;
    }
    // The length test covers the fixed reads below, whose last byte is 59.
    if (answer.version != kVersion || opcode != (kResponseBit | kOpcodeMap) || datagram.size() < kMapLength)
        return std::nullopt;
    // A failure code does not stop the decoding: the nonce and port are still needed to match the
    // refusal to its request.
    answer.resultCode = wire::u8(datagram, 3);
    answer.lifetime = wire::u32(datagram, 4);
    answer.epoch = wire::u32(datagram, 8);
    for (int i = 0; i < 12; ++i)
        answer.nonce[std::size_t(i)] = wire::u8(datagram, 24 + i);
    const quint8 protocol = wire::u8(datagram, 36);
    // Without this test, a protocol that is neither UDP nor TCP would be reported as TCP.
    if (protocol != kProtocolUdp && protocol != kProtocolTcp)
        return std::nullopt;
    answer.transport = protocol == kProtocolUdp ? Transport::Udp : Transport::Tcp;
    answer.internalPort = wire::u16(datagram, 40);
    answer.externalPort = wire::u16(datagram, 42);
    answer.externalAddress = readMappedIpv4(datagram, 44);
    return answer;
}

bool answers(const MapAnswer& answer, const MapRequest& request)
{
    if (answer.version != kVersion)
        return true; // a version answer names no mapping; it answers whatever was sent
    // The external port and address are not compared, since the router chooses them.
    return answer.nonce == request.nonce && answer.transport == request.transport &&
           answer.internalPort == request.internalPort;
}

QString resultText(quint8 resultCode)
{
    static const char* const names[] = {
        "SUCCESS",          "UNSUPP_VERSION",        "NOT_AUTHORIZED",   "MALFORMED_REQUEST",
        "UNSUPP_OPCODE",    "UNSUPP_OPTION",         "MALFORMED_OPTION", "NETWORK_FAILURE",
        "NO_RESOURCES",     "UNSUPP_PROTOCOL",       "USER_EX_QUOTA",    "CANNOT_PROVIDE_EXTERNAL",
        "ADDRESS_MISMATCH", "EXCESSIVE_REMOTE_PEERS"};
    // The table holds codes 0 to 13 in ResultCode's order; 14 gives "unknown result (14)".
    const QString name = resultCode < std::size(names) ? QString::fromLatin1(names[resultCode])
                                                       : QStringLiteral("unknown result");
    return QStringLiteral("%1 (%2)").arg(name).arg(resultCode);
}

} // namespace brindock::host::pcp
