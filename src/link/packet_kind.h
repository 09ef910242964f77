#pragma once

#include <QByteArray>

namespace brindock::link
{

// What arrived on the link's one UDP socket, told by its first bytes as RFC 9443 lays the ranges out:
// STUN's first byte is 0 to 3 (the two top bits clear) and it carries the magic cookie; every QUIC
// packet has the fixed bit 0x40 set (short headers 0x40 to 0x7f, long headers 0xc0 to 0xff). What is
// neither is nothing this program sends.
enum class PacketKind { Stun, Quic, Unknown };

PacketKind packetKind(const QByteArray& datagram);

} // namespace brindock::link
