#pragma once

#include <QString>

namespace brindock::host
{

// The two ways the game's port is mapped: its datagrams (the LAN list) and its game connection.
enum class Transport { Udp, Tcp };

inline QString transportName(Transport transport)
{
    return transport == Transport::Udp ? QStringLiteral("UDP") : QStringLiteral("TCP");
}

} // namespace brindock::host
