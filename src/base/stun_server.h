#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace brindock
{

// The STUN server the hosting side asks for its public address: a host name or IPv4 address and a
// UDP port.
struct StunServer {
    QString host;
    quint16 port = 0;

    friend bool operator==(const StunServer&, const StunServer&) = default;
};

// STUN's own port (RFC 8489), taken when HOST[:PORT] names none.
inline constexpr quint16 kStunDefaultPort = 3478;

// The server asked unless --stun names another: a well-known public one. It is a default of the
// option rather than a stored setting because the program keeps no settings file of its own; the
// game's registry and the command line are all it reads.
inline constexpr char kDefaultStunHost[] = "stun.l.google.com";
inline constexpr quint16 kDefaultStunPort = 19302;

// The default server, as the command line would name it.
inline StunServer defaultStunServer()
{
    return {QLatin1String(kDefaultStunHost), kDefaultStunPort};
}

// Reads HOST[:PORT] into host and port (defaultPort when the text names none). HOST is a dotted IPv4
// address or a DNS name, as below; PORT is 1 to 65535. Gives why the text is none of these, for the
// player, without the option's name: ipv6Why for an IPv6 address.
std::optional<QString> parseHostAndPort(const QString& text, quint16 defaultPort, const QString& ipv6Why,
                                        QString& host, quint16& port);

// Reads HOST[:PORT]. HOST is a dotted IPv4 address or a DNS name (letters, digits, hyphens and dots,
// labels of 1 to 63 characters, 253 in all); PORT is 1 to 65535. Gives the error for the player
// when the text is none of these.
std::optional<QString> parseStunServer(const QString& text, StunServer& server);

} // namespace brindock
