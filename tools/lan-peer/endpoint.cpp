/*
 * Converts between "address:port" text and an address with its port, refusing text in which either
 * part does not parse or the port is 0.
 */
#include "endpoint.h"

namespace lanpeer
{

std::optional<Endpoint> parseEndpoint(const QString& text)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    Endpoint endpoint;
    if (!endpoint.address.setAddress(text.left(colon)))
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    endpoint.port = quint16(port);
    return endpoint;
}

QString endpointText(const QHostAddress& address, quint16 port)
{
    QHostAddress plain = address;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    // An IPv4 address held in IPv6 form is rewritten, so it prints as a.b.c.d.
    if (isV4)
        plain = QHostAddress(v4);
    return plain.toString() + QLatin1Char(':') + QString::number(port);
}

} // namespace lanpeer
