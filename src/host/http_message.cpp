/*
 * Builds the HTTP requests for talking to a device and reads its answers from the bytes received
 * so far. parseUrl checks an address and splits it into the Url that get and post write out.
 * parseResponse keeps no state: the caller passes the whole buffer again as it grows, and each
 * time gets an answer, a wish for more, or malformed. Nothing here does any networking.
 */
#include "host/http_message.h"

#include <QList>
#include <QUrl>

namespace brindock::host::http
{

namespace
{

// Latin-1 loses nothing, as parseUrl lets only numeric IPv4 hosts through. The port is written
// even when it is 80.
QByteArray hostHeader(const Url& url)
{
    return url.host.toString().toLatin1() + ':' + QByteArray::number(url.port);
}

// The body of a chunked answer once its last chunk came; nothing while more is to come.
std::optional<QByteArray> dechunk(const QByteArray& bytes, qsizetype at, bool* malformed)
{
    QByteArray body;
    while (true) {
        // For "4\r\nabcd\r\n0\r\n" from 0, the size line ends at 1, the data starts at 3 and 9
        // bytes are needed; the next pass reads the 0 at 9 and returns "abcd".
        const qsizetype lineEnd = bytes.indexOf("\r\n", at);
        if (lineEnd < 0)
            return std::nullopt;
        QByteArray sizeText = bytes.mid(at, lineEnd - at);
        const qsizetype extension = sizeText.indexOf(';');
        if (extension >= 0)
            sizeText.truncate(extension);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        // The upper bound also keeps the sum of at, size and 2 below from overflowing.
        if (!ok || size < 0 || size > kMaxResponse) {
            *malformed = true;
            return std::nullopt;
        }
        at = lineEnd + 2;
        if (size == 0)
            return body; // trailers, if any, are not needed
        if (bytes.size() < at + size + 2)
            return std::nullopt;
        body += bytes.mid(at, qsizetype(size));
        at += qsizetype(size) + 2;
    }
}

} // namespace

std::optional<Url> parseUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Host names fail further down: only a literal IPv4 address is taken, so no name lookup is
    // needed.
    if (!url.isValid() || url.scheme() != QStringLiteral("http") || !url.userInfo().isEmpty())
        return std::nullopt;
    const QHostAddress host(url.host());
    if (host.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    const int port = url.port(80);
    if (port <= 0 || port > 65535)
        return std::nullopt;
    // The encoded form is plain ASCII, so get and post can write it as Latin-1. A fragment is
    // dropped.
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    if (url.hasQuery())
        path += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return Url{host, quint16(port), path};
}

QByteArray get(const Url& url)
{
    return "GET " + url.path.toLatin1() + " HTTP/1.1\r\nHost: " + hostHeader(url) +
           "\r\nConnection: close\r\nUser-Agent: Brindock UPnP/1.1\r\n\r\n";
}

// The quotes around soapAction are added here, so pass it without them.
QByteArray post(const Url& url, const QByteArray& soapAction, const QByteArray& body)
{
    return "POST " + url.path.toLatin1() + " HTTP/1.1\r\nHost: " + hostHeader(url) +
           "\r\nConnection: close\r\nUser-Agent: Brindock UPnP/1.1\r\n"
           "Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" +
           soapAction + "\"\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QList<std::pair<QByteArray, QByteArray>> headerFields(const QByteArray& header)
{
    QList<std::pair<QByteArray, QByteArray>> fields;
    const QList<QByteArray> lines = header.split('\n');
    // Starts at 1 to pass over the status line. Trimming removes the \r that splitting at \n
    // leaves behind.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon >= 0)
            fields.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    return fields;
}

// An empty result with malformed false means read on; with malformed true, more bytes will not
// help.
std::optional<Response> parseResponse(const QByteArray& bytes, bool connectionEnded, bool* malformed)
{
    bool unused = false;
    if (!malformed)
        malformed = &unused;
    *malformed = false;
    // Past the limit, an answer that is not whole can never be: whatever its framing, or none.
    const bool pastLimit = bytes.size() > kMaxResponse;
    const qsizetype headerEnd = bytes.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        *malformed = connectionEnded || pastLimit;
        return std::nullopt;
    }
    const QByteArray header = bytes.left(headerEnd);
    const qsizetype firstLineEnd = header.indexOf('\n');
    const QList<QByteArray> statusLine =
        (firstLineEnd < 0 ? header : header.left(firstLineEnd)).trimmed().split(' ');
    bool ok = false;
    const int status = statusLine.size() >= 2 ? statusLine[1].toInt(&ok) : 0;
    if (!statusLine.first().startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
        *malformed = true;
        return std::nullopt;
    }
    std::optional<qlonglong> length;
    bool chunked = false;
    for (const auto& [name, value] : headerFields(header)) {
        if (name == "content-length") {
            const qlonglong n = value.toLongLong(&ok);
            // Header and body share the limit: with headerEnd at 96, the body may have at most
            // kMaxResponse - 100 bytes.
            if (!ok || n < 0 || n > kMaxResponse - (headerEnd + 4)) {
                *malformed = true;
                return std::nullopt;
            }
            length = n;
        } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
            chunked = true;
        }
    }
    const qsizetype bodyStart = headerEnd + 4;
    // Chunked framing goes before a Content-Length if both are given.
    if (chunked) {
        auto body = dechunk(bytes.left(kMaxResponse), bodyStart, malformed);
        if (!body) {
            *malformed = *malformed || connectionEnded || pastLimit;
            return std::nullopt;
        }
        return Response{status, *body};
    }
    if (length) {
        if (bytes.size() - bodyStart < *length) {
            *malformed = connectionEnded;
            return std::nullopt;
        }
        return Response{status, bytes.mid(bodyStart, qsizetype(*length))};
    }
    if (pastLimit) {
        *malformed = true;
        return std::nullopt;
    }
    // With neither framing, only the end of the connection marks the end of the body.
    if (!connectionEnded)
        return std::nullopt;
    return Response{status, bytes.mid(bodyStart)};
}

} // namespace brindock::host::http
