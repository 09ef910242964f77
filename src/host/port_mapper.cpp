/*
 * Gives the display name of each router protocol.
 */
#include "host/port_mapper.h"

namespace brindock::host
{

QString protocolName(RouterProtocol protocol)
{
    switch (protocol) {
    case RouterProtocol::None:
        return QStringLiteral("none");
    case RouterProtocol::Pcp:
        return QStringLiteral("PCP");
    case RouterProtocol::NatPmp:
        return QStringLiteral("NAT-PMP");
    case RouterProtocol::Upnp:
        return QStringLiteral("UPnP");
    }
    // Reached only by a value outside the cases above, which gives an empty name.
    return {};
}

} // namespace brindock::host
