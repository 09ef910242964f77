#pragma once

#include "host/transport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QtGlobal>
#include <optional>

// NAT-PMP (RFC 6886): the 2-byte external address request, the 12-byte mapping request, and their
// answers from the gateway's UDP 5351. Pure functions over bytes.
namespace brindock::host::natpmp
{

inline constexpr quint16 kServerPort = 5351;
inline constexpr int kAddressAnswerLength = 12;
inline constexpr int kMappingRequestLength = 12;
inline constexpr int kMappingAnswerLength = 16;

enum ResultCode : quint16 {
    kSuccess = 0,
    kUnsupportedVersion = 1,
    kNotAuthorized = 2,
    kNetworkFailure = 3,
    kOutOfResources = 4,
    kUnsupportedOpcode = 5,
};

// 00 00
QByteArray encodeAddressRequest();

struct AddressAnswer {
    quint16 resultCode = 0;
    quint32 epoch = 0;
    QHostAddress externalAddress;
};

// The answer to the external address request (opcode 128), 12 bytes or more.
std::optional<AddressAnswer> decodeAddressAnswer(const QByteArray& datagram);

struct MappingRequest {
    Transport transport = Transport::Udp;
    quint16 internalPort = 0;
    quint16 suggestedExternalPort = 0;
    quint32 lifetime = 0; // 0 (with suggested port 0) deletes the mapping
};

QByteArray encodeMappingRequest(const MappingRequest& request);

struct MappingAnswer {
    Transport transport = Transport::Udp;
    quint16 resultCode = 0;
    quint32 epoch = 0;
    quint16 internalPort = 0;
    quint16 externalPort = 0;
    quint32 lifetime = 0;
};

// The answer to a mapping request (opcode 129 or 130), 16 bytes or more.
std::optional<MappingAnswer> decodeMappingAnswer(const QByteArray& datagram);

// The answer belongs to the request: same protocol and internal port. A server that does not know
// the opcode answers with only the 8-byte header, which decodeMappingAnswer does not take.
bool answers(const MappingAnswer& answer, const MappingRequest& request);

// An 8-byte header of an answer to a mapping request of `requested` with a result code that is not
// success ("unsupported version", "unsupported opcode"): the result code. Nothing for anything else,
// among them a header with another opcode than the request's plus 128.
std::optional<quint16> decodeRefusal(const QByteArray& datagram, Transport requested);

// The result code in words: "Not Authorized/Refused (2)".
QString resultText(quint16 resultCode);

} // namespace brindock::host::natpmp
