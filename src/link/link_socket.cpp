/*
 * Sorts each datagram by its kind and hands it on: QUIC to the single packet handler, STUN to the
 * registered handlers in the order they were added, until one takes it. Handlers may add or remove
 * handlers while being asked, so a removal then only empties its entry until the walk ends.
 * Binding and sending go straight to the datagram socket.
 */
#include "link/link_socket.h"

#include "link/packet_kind.h"

#include <algorithm>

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

// Ids count up from 1 and are not reused, so a late removal cannot hit a newer handler.
LinkSocket::HandlerId LinkSocket::addStunHandler(StunHandler handler)
{
    const HandlerId id = m_nextHandlerId++;
    m_stunHandlers.emplace_back(id, std::move(handler));
    return id;
}

void LinkSocket::removeStunHandler(HandlerId id)
{
    const auto it = std::find_if(m_stunHandlers.begin(), m_stunHandlers.end(),
                                 [id](const auto& entry) { return entry.first == id; });
    if (it == m_stunHandlers.end())
        return;
    // Erasing in the middle of onDatagram()'s walk would shift the later entries down and make it
    // skip one; an emptied entry keeps its place.
    if (m_askingHandlers)
        it->second = nullptr;
    else
        m_stunHandlers.erase(it);
}

int LinkSocket::stunHandlerCount() const
{
    return int(std::count_if(m_stunHandlers.cbegin(), m_stunHandlers.cend(),
                             [](const auto& entry) { return bool(entry.second); }));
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
        // Without a packet handler the packet goes nowhere, yet it counts under packets and not
        // under dropped.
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
            // By index: a handler may add another, or remove one, while it runs.
            m_askingHandlers = true;
            for (size_t i = 0; i < m_stunHandlers.size() && !taken; ++i) {
                // A copy, since a handler that adds another may make the vector reallocate, and
                // one that removes itself empties its entry, while it still runs.
                const StunHandler handler = m_stunHandlers[i].second;
                taken = handler && handler(*message, from);
            }
            m_askingHandlers = false;
            std::erase_if(m_stunHandlers, [](const auto& entry) { return !entry.second; });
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
