/*
 * Builds NAT-PMP requests byte by byte and reads the answers at fixed offsets, keeping no state
 * between calls. Each decoder checks length, version and opcode and gives nothing for a datagram
 * that is not its own. A failure code still decodes, so a caller has to look at resultCode before
 * it uses the other fields. An answer too short for decodeMappingAnswer can still be read by
 * decodeRefusal.
 */
#include "host/natpmp_codec.h"

#include "host/wire.h"

namespace brindock::host::natpmp
{

namespace
{

constexpr quint8 kVersion = 0;
constexpr quint8 kOpcodeAddress = 0;
constexpr quint8 kOpcodeUdp = 1;
constexpr quint8 kOpcodeTcp = 2;
constexpr quint8 kResponseBit = 0x80;

} // namespace

QByteArray encodeAddressRequest()
{
    QByteArray bytes;
    wire::putU8(bytes, kVersion);
    wire::putU8(bytes, kOpcodeAddress);
    return bytes;
}

std::optional<AddressAnswer> decodeAddressAnswer(const QByteArray& datagram)
{
    // The size is tested first, so that no read goes past the end of a short datagram.
    if (datagram.size() < kAddressAnswerLength || wire::u8(datagram, 0) != kVersion ||
        wire::u8(datagram, 1) != (kResponseBit | kOpcodeAddress))
        return std::nullopt;
    AddressAnswer answer;
    answer.resultCode = wire::u16(datagram, 2);
    answer.epoch = wire::u32(datagram, 4);
    answer.externalAddress = QHostAddress(wire::u32(datagram, 8));
    return answer;
}

QByteArray encodeMappingRequest(const MappingRequest& request)
{
    QByteArray bytes;
    bytes.reserve(kMappingRequestLength);
    wire::putU8(bytes, kVersion);
    wire::putU8(bytes, request.transport == Transport::Udp ? kOpcodeUdp : kOpcodeTcp);
    // Reserved bytes: they put the internal port at offset 4 and bring the sum to 1 + 1 + 2 + 2 +
    // 2 + 4 = 12 bytes.
    wire::putU16(bytes, 0);
    wire::putU16(bytes, request.internalPort);
    wire::putU16(bytes, request.suggestedExternalPort);
    wire::putU32(bytes, request.lifetime);
    return bytes;
}

std::optional<MappingAnswer> decodeMappingAnswer(const QByteArray& datagram)
{
    if (datagram.size() < kMappingAnswerLength || wire::u8(datagram, 0) != kVersion)
        return std::nullopt;
    MappingAnswer answer;
    const quint8 opcode = wire::u8(datagram, 1);
    if (opcode == (kResponseBit | kOpcodeUdp))
        answer.transport = Transport::Udp;
    else if (opcode == (kResponseBit | kOpcodeTcp))
        answer.transport = Transport::Tcp;
    else
        return std::nullopt;
    answer.resultCode = wire::u16(datagram, 2);
    answer.epoch = wire::u32(datagram, 4);
    answer.internalPort = wire::u16(datagram, 8);
    answer.externalPort = wire::u16(datagram, 10);
    answer.lifetime = wire::u32(datagram, 12);
    return answer;
}

bool answers(const MappingAnswer& answer, const MappingRequest& request)
{
    // The external port is not compared, since the router may grant another than the one
    // suggested.
    return answer.transport == request.transport && answer.internalPort == request.internalPort;
}

std::optional<quint16> decodeRefusal(const QByteArray& datagram, Transport requested)
{
    const quint8 answerOpcode = kResponseBit | (requested == Transport::Udp ? kOpcodeUdp : kOpcodeTcp);
    // Version, opcode and result code fill the first four bytes, and nothing after them is read
    // here.
    if (datagram.size() < 4 || wire::u8(datagram, 0) != kVersion || wire::u8(datagram, 1) != answerOpcode)
        return std::nullopt;
    const quint16 resultCode = wire::u16(datagram, 2);
    // A success without the mapping fields names no granted port, so it is no use as an answer and
    // is no refusal either.
    if (resultCode == kSuccess)
        return std::nullopt;
    return resultCode;
}

QString resultText(quint16 resultCode)
{
    static const char* const names[] = {"Success",         "Unsupported Version", "Not Authorized/Refused",
                                        "Network Failure", "Out of resources",    "Unsupported opcode"};
    // The names stand in the order of ResultCode; a code past the table, such as 6, gives "unknown
    // result (6)".
    const QString name = resultCode < std::size(names) ? QString::fromLatin1(names[resultCode])
                                                       : QStringLiteral("unknown result");
    return QStringLiteral("%1 (%2)").arg(name).arg(resultCode);
}

} // namespace brindock::host::natpmp
