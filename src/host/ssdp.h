#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <optional>

// SSDP, UPnP's discovery: the M-SEARCH for an Internet Gateway Device and the answers to it.
namespace brindock::host::ssdp
{

inline constexpr quint16 kPort = 1900;
inline const char* const kMulticastAddress = "239.255.255.250";
inline const char* const kGatewayDevice = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

QByteArray search(const QByteArray& searchTarget);

struct Answer {
    QString location; // the device description's URL
    QByteArray searchTarget;
};

// A "HTTP/1.1 200 OK" answer with a LOCATION; nothing for anything else (a NOTIFY, another search).
std::optional<Answer> parseAnswer(const QByteArray& datagram);

// A description's address is taken only when it is the gateway's, or the answering device's own on
// this machine's LAN (a private address): an answer cannot send the session anywhere else.
bool descriptionHostAllowed(const QHostAddress& host, const QHostAddress& gateway,
                            const QHostAddress& sender);

} // namespace brindock::host::ssdp
