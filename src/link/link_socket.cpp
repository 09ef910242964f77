#include "link/link_socket.h"

#include "link/packet_kind.h"

namespace brindock::link
{

QHostAddress plainAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

LinkSocket::LinkSocket(QObject* parent)
    : QObject(parent),
      m_socket([this](const QByteArray& bytes, const Endpoint& from) { onDatagram(bytes, from); })
{
}

bool LinkSocket::bind(quint16 port)
{
    return m_socket.bind(port);
}

quint16 LinkSocket::port() const
{
    return m_socket.port();
}

void LinkSocket::addStunHandler(StunHandler handler)
{
    m_stunHandlers.push_back(std::move(handler));
}

bool LinkSocket::send(const QByteArray& datagram, const Endpoint& to)
{
    return m_socket.send(datagram, to);
}

void LinkSocket::onDatagram(const QByteArray& bytes, const Endpoint& from)
{
    switch (packetKind(bytes)) {
    case PacketKind::Quic:
        ++m_counters.packets;
        if (m_packetHandler)
            m_packetHandler(bytes, from);
        break;
    case PacketKind::Stun: {
        ++m_counters.stun;
        // A deep copy: the message keeps its bytes, and these are the socket's buffer.
        const std::optional<host::stun::Message> message =
            host::stun::parseMessage(QByteArray(bytes.constData(), bytes.size()));
        bool taken = false;
        if (message) {
            for (const StunHandler& handler : m_stunHandlers) {
                if (handler(*message, from)) {
                    taken = true;
                    break;
                }
            }
        }
        if (!taken)
            ++m_counters.dropped;
        break;
    }
    case PacketKind::Unknown:
        ++m_counters.dropped;
        break;
    }
}

} // namespace brindock::link
