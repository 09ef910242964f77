/*
 * Lets Qt convert an address to its 32-bit IPv4 number and rebuilds it from that.
 */
#include "base/ipv4_address.h"

namespace brindock
{

std::optional<QHostAddress> ipv4Form(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (!isV4)
        return std::nullopt;
    return QHostAddress(v4);
}

QString dottedAddress(const QHostAddress& address)
{
    const std::optional<QHostAddress> v4 = ipv4Form(address);
    return v4 ? v4->toString() : address.toString();
}

} // namespace brindock
