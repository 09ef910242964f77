#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// The little HTTP/1.1 that UPnP IGD needs: a GET of the device description and the SOAP POSTs, and
// the router's answers (Content-Length, chunked, or until the connection ends). Pure functions.
namespace brindock::host::http
{

// The biggest answer read, header and body, in every framing: descriptions and SOAP answers are a
// few KiB.
inline constexpr qsizetype kMaxResponse = 256 * 1024;

struct Url {
    QHostAddress host; // an IPv4 literal only: nothing from the network is looked up by name
    quint16 port = 80;
    QString path; // "/rootDesc.xml", never empty
};

// "http://192.168.1.1:5000/rootDesc.xml"; nothing for another scheme, a host name, or a bad port.
std::optional<Url> parseUrl(const QString& text);

QByteArray get(const Url& url);
QByteArray post(const Url& url, const QByteArray& soapAction, const QByteArray& body);

struct Response {
    int status = 0;
    QByteArray body;
};

// The "Name: value" lines of a header (after its first line), names in lower case, values trimmed.
QList<std::pair<QByteArray, QByteArray>> headerFields(const QByteArray& header);

// The answer, once whole: nothing while more is to come (or when it is not HTTP); with
// connectionEnded, what came is whole (a body without a length ends with the connection).
// *malformed is set for an answer that can never become whole, among them one whose bytes pass
// kMaxResponse before it is whole (a body without a length that does not end, endless chunks).
std::optional<Response> parseResponse(const QByteArray& bytes, bool connectionEnded, bool* malformed);

} // namespace brindock::host::http
