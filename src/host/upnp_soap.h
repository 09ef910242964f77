#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// UPnP IGD's device description and SOAP messages. The description and the answers are read by
// Debian's libminiupnpc (its parsers do not touch the network); the messages themselves go over the
// loop's own sockets (upnp_mapper), since the library's network calls block.
namespace brindock::host::upnp
{

struct Service {
    QString controlUrl;     // absolute, from the description's URL base or its own URL
    QByteArray serviceType; // urn:schemas-upnp-org:service:WANIPConnection:N or WANPPPConnection:N
};

// The WAN connection service of a device description fetched from descriptionUrl; nothing when the
// description has none.
std::optional<Service> readDescription(const QByteArray& xml, const QString& descriptionUrl);

using Arguments = QList<std::pair<QByteArray, QByteArray>>;

QByteArray soapBody(const QByteArray& serviceType, const QByteArray& action, const Arguments& arguments);

// A value of a SOAP answer ("NewExternalIPAddress"), or of a SOAP fault ("errorCode"); nothing when
// the answer does not hold it.
std::optional<QByteArray> answerValue(const QByteArray& body, const char* name);

// A router's UPnP error code in words: UPnP's name for it, "ConflictInMappingEntry (718)"; else the
// router's own description, "the router answered error -5: Out of memory", or its number alone.
// miniupnpc's words for zero and below are for its own failures, never a router's answer.
QString errorText(int code, const QByteArray& description = {});

inline constexpr int kConflictInMappingEntry = 718;
inline constexpr int kOnlyPermanentLeasesSupported = 725;
inline constexpr int kNoSuchEntryInArray = 714;

} // namespace brindock::host::upnp
