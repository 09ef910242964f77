#pragma once

#include <QHostAddress>

namespace brindock::host
{

// An IPv4 address that the internet does not route to a home: private (RFC 1918), shared by a
// carrier-grade NAT (RFC 6598, 100.64.0.0/10), loopback, link-local, or unspecified. A router that
// reports one as its external address sits behind another NAT.
bool isPrivateOrShared(const QHostAddress& address);

// An IPv4 address (or its IPv4-mapped IPv6 form) that a host can have, private ones included: not
// 0.0.0.0/8, loopback, multicast, the reserved 240.0.0.0/4 or broadcast. What a STUN server names
// as this machine's address must be one.
bool isHostIpv4Address(const QHostAddress& address);

} // namespace brindock::host
