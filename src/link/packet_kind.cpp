#include "link/packet_kind.h"

#include "host/stun_codec.h"

namespace brindock::link
{

PacketKind packetKind(const QByteArray& datagram)
{
    if (datagram.isEmpty())
        return PacketKind::Unknown;
    const auto first = quint8(datagram[0]);
    if (first < 4 && datagram.size() >= host::stun::kHeaderLength) {
        const auto byte = [&](int i) { return quint32(quint8(datagram[i])); };
        const quint32 cookie = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
        if (cookie == host::stun::kMagicCookie)
            return PacketKind::Stun;
    }
    // Everything else is for QUIC, whose library drops what no connection of it can read. Its fixed
    // bit (0x40) does not tell: ngtcp2 greases it (RFC 9287), in long headers too, so a QUIC packet
    // may begin with any byte; a STUN message is told by its magic cookie. (RFC 9443 gives 64 to 79
    // to TURN's ChannelData, which this socket never receives: the relay is reached from a socket of
    // its own.)
    return PacketKind::Quic;
}

} // namespace brindock::link
