#include "link/packet_kind.h"

#include "host/stun_codec.h"

namespace brindock::link
{

PacketKind packetKind(const QByteArray& datagram)
{
    if (datagram.isEmpty())
        return PacketKind::Unknown;
    const auto first = quint8(datagram[0]);
    if (first < 4) {
        if (datagram.size() < host::stun::kHeaderLength)
            return PacketKind::Unknown;
        const auto byte = [&](int i) { return quint32(quint8(datagram[i])); };
        const quint32 cookie = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
        return cookie == host::stun::kMagicCookie ? PacketKind::Stun : PacketKind::Unknown;
    }
    // 0x40 to 0x7f: QUIC's short header (RFC 9443 gives 64 to 79 to TURN's ChannelData, which this
    // socket never receives: the relay is reached from a socket of its own). 0x80 and above with the
    // fixed bit: a long header.
    if ((first & 0x40) != 0)
        return PacketKind::Quic;
    return PacketKind::Unknown;
}

} // namespace brindock::link
