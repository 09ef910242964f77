/*
 * Turns device descriptions and SOAP answers into Qt values through miniupnpc's parsers, and
 * builds SOAP requests as plain text. The calls share no state: the library's structures live on
 * the stack, are zeroed before use, and what is needed from them is copied out before the function
 * returns.
 */
#include "host/upnp_soap.h"

#include <cstring>
#include <miniupnpc/igd_desc_parse.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnperrors.h>
#include <miniupnpc/upnpreplyparse.h>

namespace brindock::host::upnp
{

std::optional<Service> readDescription(const QByteArray& xml, const QString& descriptionUrl)
{
    IGDdatas data;
    std::memset(&data, 0, sizeof data);
    parserootdesc(xml.constData(), int(xml.size()), &data);
    // The parser fills in only what it finds, so after the zeroing an empty field means that no
    // WAN connection service was there.
    if (data.first.servicetype[0] == '\0' || data.first.controlurl[0] == '\0')
        return std::nullopt;
    UPNPUrls urls;
    std::memset(&urls, 0, sizeof urls);
    const QByteArray url = descriptionUrl.toLatin1();
    // Makes the control URL absolute and allocates the strings that FreeUPNPUrls() releases, so
    // the Service has to be built in between.
    GetUPNPUrls(&urls, &data, url.constData(), 0);
    std::optional<Service> service;
    if (urls.controlURL)
        service = Service{QString::fromLatin1(urls.controlURL), QByteArray(data.first.servicetype)};
    FreeUPNPUrls(&urls);
    return service;
}

QByteArray soapBody(const QByteArray& serviceType, const QByteArray& action, const Arguments& arguments)
{
    QByteArray body = "<?xml version=\"1.0\"?>\r\n"
                      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                      action + " xmlns:u=\"" + serviceType + "\">";
    // Arguments are written in list order; an empty list leaves an empty action element.
    for (const auto& [name, value] : arguments)
        body += '<' + name + '>' + value + "</" + name + '>';
    body += "</u:" + action + "></s:Body></s:Envelope>\r\n";
    return body;
}

std::optional<QByteArray> answerValue(const QByteArray& body, const char* name)
{
    NameValueParserData data;
    std::memset(&data, 0, sizeof data);
    ParseNameValue(body.constData(), int(body.size()), &data);
    // value points into data's list, so it is copied before the list is cleared.
    const char* value = GetValueFromNameValueList(&data, name);
    std::optional<QByteArray> found;
    if (value)
        found = QByteArray(value);
    ClearNameValueList(&data);
    return found;
}

QString errorText(int code, const QByteArray& description)
{
    // miniupnpc names the codes it knows, and every other one "UnknownError".
    const char* text = code > 0 ? strupnperror(code) : nullptr;
    if (text && std::strcmp(text, "UnknownError") != 0)
        return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(text)).arg(code);
    const QString told = QStringLiteral("the router answered error %1").arg(code);
    const QString words = QString::fromUtf8(description).trimmed();
    return words.isEmpty() ? told : told + QStringLiteral(": ") + words;
}

} // namespace brindock::host::upnp
