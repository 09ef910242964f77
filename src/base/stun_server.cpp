/*
 * Checks a HOST or HOST:PORT text by its form alone, without looking the name up. The text is
 * split at its last colon, the port is checked first, and the host is then judged either as an
 * IPv4 address or as a DNS name. An empty optional means success, otherwise it holds the reason.
 * Results are written only after the last check, so a failure leaves the caller's values as they
 * were.
 */
#include "base/stun_server.h"

#include <QHostAddress>
#include <QStringList>

namespace brindock
{

namespace
{

bool isHostLabel(const QString& label)
{
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
        label.endsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : label) {
        const char16_t u = c.unicode();
        // Plain ASCII ranges, since QChar's own letter test would let accented and other scripts
        // through.
        const bool ok =
            (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

bool isAllDigitsAndDots(const QString& text)
{
    for (const QChar c : text)
        if (!c.isDigit() && c != QLatin1Char('.'))
            return false;
    return true;
}

bool isHostName(const QString& host)
{
    // A trailing dot names the root and is allowed; nothing else may be empty.
    const QString name = host.endsWith(QLatin1Char('.')) ? host.chopped(1) : host;
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString& label : labels)
        if (!isHostLabel(label))
            return false;
    return true;
}

} // namespace

std::optional<QString> parseHostAndPort(const QString& text, quint16 defaultPort, const QString& ipv6Why,
                                        QString& host, quint16& port)
{
    QString name = text;
    quint16 number = defaultPort;
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        name = text.left(colon);
        const QString portText = text.mid(colon + 1);
        bool ok = false;
        const uint value = portText.toUInt(&ok, 10);
        // An empty port, as in "host:", fails the conversion and does not fall back to
        // defaultPort.
        if (!ok || value == 0 || value > 65535 || portText.startsWith(QLatin1Char('+')))
            return QStringLiteral("the port must be a number from 1 to 65535");
        number = static_cast<quint16>(value);
    }
    if (name.isEmpty())
        return QStringLiteral("no host named");
    // A colon left after the split means the text had several: "::1" gives the name ":" and port
    // 1.
    if (name.contains(QLatin1Char(':')))
        return ipv6Why;
    // Decided before isHostName, which would accept "10.0.0" as three labels. The dot count
    // refuses shortened addresses that QHostAddress accepts.
    if (isAllDigitsAndDots(name)) {
        QHostAddress address;
        if (!address.setAddress(name) || address.protocol() != QAbstractSocket::IPv4Protocol ||
            name.count(QLatin1Char('.')) != 3)
            return QStringLiteral("not an IPv4 address");
    } else if (!isHostName(name)) {
        return QStringLiteral("not a host name");
    }
    host = name;
    port = number;
    return std::nullopt;
}

std::optional<QString> parseStunServer(const QString& text, StunServer& server)
{
    QString host;
    quint16 port = 0;
    if (const auto why = parseHostAndPort(
            text, kStunDefaultPort,
            QStringLiteral("an IPv6 address cannot ask for the IPv4 address joiners need"), host, port))
        return QStringLiteral("--stun %1: %2 (give HOST or HOST:PORT, e.g. stun.example.net:3478)")
            .arg(text, *why);
    server = {host, port};
    return std::nullopt;
}

} // namespace brindock
