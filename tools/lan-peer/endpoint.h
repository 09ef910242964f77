/*
 * Pairs a network address with a port and converts the pair from and to text.
 */
#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

namespace lanpeer
{

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// "a.b.c.d:port"
std::optional<Endpoint> parseEndpoint(const QString& text);
QString endpointText(const QHostAddress& address, quint16 port);

} // namespace lanpeer
