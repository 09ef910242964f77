#pragma once

#include <QtGlobal>

// The ports of the bridge, in one place. The game itself speaks on kGamePort: the local game at
// 127.0.0.1 and the remote host, both UDP and TCP.
namespace brindock
{

// Udp1, on every address: the server search goes out from here and the host's answers come back. Also
// the game's own network port setting while Brindock runs, so that kGamePort is free for it.
inline constexpr quint16 kSearchPort = 6110;
// Udp3, loopback: the probe that asks the local game for its search datagram.
inline constexpr quint16 kProbePort = 6111;
// The game's port; Daemon1 listens on it (loopback) for the local game's connection.
inline constexpr quint16 kGamePort = 6112;
// Udp2, loopback: hands the host's answers on to the local game.
inline constexpr quint16 kRelayPort = 6113;

} // namespace brindock
