#pragma once

#include "host/stun_message.h"
#include "link/datagram_socket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <functional>
#include <utility>
#include <vector>

namespace brindock::link
{

// The link's one UDP socket, on both families where the system has them: the candidates are its
// addresses, the checks and the QUIC packets go out of it and come in on it. What comes in is told
// apart by its first bytes (packet_kind.h): STUN messages go to the STUN handlers, QUIC packets to
// the packet handler, anything else is dropped and counted. What is sent within one turn of the loop
// goes out together at its end (datagram_socket.h).
class LinkSocket : public QObject
{
    Q_OBJECT
public:
    using Endpoint = host::stun::Endpoint;
    // Returns whether it took the message; the next handler is asked otherwise.
    using StunHandler = std::function<bool(const host::stun::Message& message, const Endpoint& from)>;
    // The datagram's bytes are valid only during the call (the socket's own buffer).
    using PacketHandler = std::function<void(const QByteArray& datagram, const Endpoint& from)>;

    struct Counters {
        quint64 stun = 0;
        quint64 packets = 0;
        quint64 dropped = 0; // neither STUN nor QUIC, or STUN that no handler took
    };

    explicit LinkSocket(QObject* parent);

    // Binds the port (0: any) on every address; false, with error() telling why, when it cannot.
    bool bind(quint16 port = 0);
    quint16 port() const;
    QString error() const { return m_socket.error(); }

    // A handler stays until removed by the id it was given: each checker removes its own when it goes,
    // so a host that sees many joiners come and go keeps only the live ones.
    using HandlerId = quint64;
    HandlerId addStunHandler(StunHandler handler);
    void removeStunHandler(HandlerId id);
    int stunHandlerCount() const;
    void setPacketHandler(PacketHandler handler) { m_packetHandler = std::move(handler); }

    // Sends a datagram at the end of this turn of the loop; false when it cannot go (an address of a
    // family the socket has not, or too many waiting).
    bool send(const QByteArray& datagram, const Endpoint& to);

    const Counters& counters() const { return m_counters; }
    const DatagramSocket::Counters& socketCounters() const { return m_socket.counters(); }

private:
    void onDatagram(const QByteArray& bytes, const Endpoint& from);

    DatagramSocket m_socket;
    std::vector<std::pair<HandlerId, StunHandler>> m_stunHandlers;
    HandlerId m_nextHandlerId = 1;
    // A handler removed while the handlers are being asked is emptied, and erased after.
    bool m_askingHandlers = false;
    PacketHandler m_packetHandler;
    Counters m_counters;
};

// An IPv4 address that a socket of both families gives as ::ffff:a.b.c.d, as IPv4.
QHostAddress plainAddress(const QHostAddress& address);

} // namespace brindock::link
