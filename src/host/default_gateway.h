#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <optional>

namespace brindock::host
{

struct DefaultGateway {
    QHostAddress address;
    QString interfaceName; // as the system names it; may be empty
};

// This machine's default IPv4 gateway, from the system's routing table (Linux: /proc/net/route;
// Windows: the IP helper's forward table); the one with the lowest metric where there are several.
// Fills *problem when there is none. Reads no network and does not block.
std::optional<DefaultGateway> findDefaultGateway(QString* problem);

// The default route of a /proc/net/route text: the up gateway route to 0.0.0.0/0 with the lowest
// metric. Addresses there are the kernel's 32-bit values in this machine's byte order, as hex.
std::optional<DefaultGateway> parseProcNetRoute(const QByteArray& text);

// This machine's address towards the gateway: the source address the system picks for it (a UDP
// socket connected to it, no datagram sent). Null when there is no route.
QHostAddress localAddressTowards(const QHostAddress& gateway);

} // namespace brindock::host
