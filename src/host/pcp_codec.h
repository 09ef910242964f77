#pragma once

#include "host/transport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

// PCP (RFC 6887), the MAP opcode over IPv4: the 60-byte request a client sends to its gateway's UDP
// 5351 and the answer it gets. Pure functions over bytes.
namespace brindock::host::pcp
{

inline constexpr quint16 kServerPort = 5351;
inline constexpr int kMapLength = 60; // 24-byte header + 36-byte MAP payload, request and answer
inline constexpr quint8 kVersion = 2;
inline constexpr quint8 kOpcodeMap = 1;
inline constexpr quint8 kResponseBit = 0x80;

// The 12 bytes that tie a mapping to its client: the answer must carry them, and a renewal or a
// delete must send them again.
using Nonce = std::array<quint8, 12>;

enum ResultCode : quint8 {
    kSuccess = 0,
    kUnsupportedVersion = 1,
    kNotAuthorized = 2,
    kMalformedRequest = 3,
    kUnsupportedOpcode = 4,
    kUnsupportedOption = 5,
    kMalformedOption = 6,
    kNetworkFailure = 7,
    kNoResources = 8,
    kUnsupportedProtocol = 9,
    kUserExceededQuota = 10,
    kCannotProvideExternal = 11,
    kAddressMismatch = 12,
    kExcessiveRemotePeers = 13,
};

struct MapRequest {
    QHostAddress client; // this machine's IPv4 address (the source address the router sees)
    Nonce nonce{};
    Transport transport = Transport::Udp;
    quint16 internalPort = 0;
    quint16 suggestedExternalPort = 0;
    quint32 lifetime = 0; // 0 deletes the mapping
};

struct MapAnswer {
    quint8 version = 0; // 0: a NAT-PMP-only server telling it does not speak PCP
    quint8 resultCode = 0;
    quint32 lifetime = 0;
    quint32 epoch = 0;
    Nonce nonce{};
    Transport transport = Transport::Udp;
    quint16 internalPort = 0;
    quint16 externalPort = 0;
    QHostAddress externalAddress; // null when the answer's address has no IPv4 form
};

QByteArray encodeMapRequest(const MapRequest& request);

// An answer to a MAP request: a PCP MAP response (at least 60 bytes; options after them are
// ignored), or a NAT-PMP server's 8-byte or longer version-0 answer saying it speaks no PCP (then
// only version and resultCode are set). Nothing for anything else.
std::optional<MapAnswer> decodeMapAnswer(const QByteArray& datagram);

// The answer belongs to the request: the same nonce, protocol and internal port.
bool answers(const MapAnswer& answer, const MapRequest& request);

// The result code in words: "NOT_AUTHORIZED (2)".
QString resultText(quint8 resultCode);

} // namespace brindock::host::pcp
