/*
 * Writes the SSDP search, picks the location and search target out of a reply, and decides whether
 * the host in that location may be contacted.
 */
#include "host/ssdp.h"

#include "host/address_kind.h"
#include "host/http_message.h"

namespace brindock::host::ssdp
{

QByteArray search(const QByteArray& searchTarget)
{
    // MX: 1 asks devices to reply within a second; the empty line ends the request.
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: " +
           searchTarget + "\r\n\r\n";
}

std::optional<Answer> parseAnswer(const QByteArray& datagram)
{
    if (!datagram.startsWith("HTTP/1.1 200"))
        return std::nullopt;
    Answer answer;
    for (const auto& [name, value] : http::headerFields(datagram)) {
        if (name == "location")
            answer.location = QString::fromLatin1(value);
        else if (name == "st")
            answer.searchTarget = value;
    }
    if (answer.location.isEmpty())
        return std::nullopt;
    return answer;
}

bool descriptionHostAllowed(const QHostAddress& host, const QHostAddress& gateway, const QHostAddress& sender)
{
    // toIPv4Address() gives 0 for an address without IPv4 form. Refusing 0 first keeps two such
    // addresses from matching as equal.
    const quint32 address = host.toIPv4Address();
    if (address == 0)
        return false;
    if (address == gateway.toIPv4Address())
        return true;
    // The top byte rules out loopback (127) and 0.
    return address == sender.toIPv4Address() && isPrivateOrShared(host) && (address >> 24) != 127 &&
           (address >> 24) != 0;
}

} // namespace brindock::host::ssdp
