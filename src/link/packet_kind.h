#pragma once

#include <QByteArray>

namespace brindock::link
{

// What arrived on the link's one UDP socket, told by its first bytes: STUN's first byte is 0 to 3 (the
// two top bits clear) and it carries the magic cookie (RFC 9443); anything else is QUIC's, whose
// fixed bit 0x40 may be greased (RFC 9287). Unknown: an empty datagram.
enum class PacketKind { Stun, Quic, Unknown };

PacketKind packetKind(const QByteArray& datagram);

} // namespace brindock::link
