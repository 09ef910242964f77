/*
 * Formats a path as one line of text: the label, then the local and remote endpoints.
 */
#include "link/quic_path.h"

namespace brindock::link
{

QString PathId::toString() const
{
    const auto endpoint = [](const QHostAddress& address, quint16 port) {
        // The brackets keep the port apart from the address's own colons, as in [::1]:443.
        if (address.protocol() == QAbstractSocket::IPv6Protocol)
            return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
        return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
    };
    return QStringLiteral("#%1 %2 -> %3")
        .arg(label)
        .arg(endpoint(localAddress, localPort), endpoint(remoteAddress, remotePort));
}

} // namespace brindock::link
