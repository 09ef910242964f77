/*
 * Reads the server options of the command line into MeetServer and TurnServer values. Both parsers
 * leave the splitting of host and port to parseHostAndPort and wrap its reason in a text that
 * shows the expected form. They return nothing on success, and the caller's server is assigned
 * only then, so a failed parse leaves it as it was.
 */
#include "base/link_servers.h"

#include "base/stun_server.h"

namespace brindock
{

namespace
{

// A user or password as a relay takes it: not empty, within the bound, no control character.
std::optional<QString> whyNotCredential(const QString& text, const QString& what)
{
    if (text.isEmpty())
        return QStringLiteral("no %1 given").arg(what);
    if (text.size() > kMaxTurnCredentialLength)
        return QStringLiteral("the %1 is longer than %2 characters").arg(what).arg(kMaxTurnCredentialLength);
    // The loop sees UTF-16 units, so a character outside the basic plane, such as an emoji,
    // arrives as two surrogates and is refused.
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c.isSurrogate() ||
            c.category() == QChar::Other_NotAssigned)
            return QStringLiteral("the %1 holds a character a relay cannot take").arg(what);
    return std::nullopt;
}

} // namespace

std::optional<QString> parseMeetServer(const QString& text, MeetServer& server)
{
    QString host;
    quint16 port = 0;
    // The arg() call below fills both places in one pass, so a "%2" typed by the player is not
    // taken for a placeholder.
    if (const auto why = parseHostAndPort(
            text, kMeetDefaultPort,
            QStringLiteral("an IPv6 address is not taken: give a name or an IPv4 address"), host, port))
        return QStringLiteral("--meet %1: %2 (give HOST or HOST:PORT, e.g. mqtt.example.net:1883)")
            .arg(text, *why);
    server = {host, port};
    return std::nullopt;
}

QString TurnServer::toString() const
{
    return QStringLiteral("%1@%2:%3").arg(user, host).arg(port);
}

std::optional<QString> parseTurnServer(const QString& text, const QString& environmentPassword,
                                       TurnServer& server)
{
    // The text may hold the password: no error repeats the text, only its host part.
    const auto bad = [](const QString& why) {
        return QStringLiteral("--turn: %1 (give USER:PASSWORD@HOST[:PORT], or USER@HOST[:PORT] with the "
                              "password in %2)")
            .arg(why, QLatin1String(kTurnPasswordVariable));
    };
    // The last @ ends the credentials and the first : the user, so a password may hold @ and :.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return bad(QStringLiteral("no USER@ before the host"));
    const QString credentials = text.left(at);
    const QString address = text.mid(at + 1);
    const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
    const QString user = colon < 0 ? credentials : credentials.left(colon);
    // The environment counts only when there is no colon: "ann:@relay.example" has an empty
    // password and is refused, even if the variable is set.
    const QString password = colon < 0 ? environmentPassword : credentials.mid(colon + 1);
    if (auto why = whyNotCredential(user, QStringLiteral("user")))
        return bad(*why);
    // Comes before the general check so that the error can name the variable to set.
    if (colon < 0 && password.isEmpty())
        return bad(
            QStringLiteral("no password given, and %1 is not set").arg(QLatin1String(kTurnPasswordVariable)));
    if (auto why = whyNotCredential(password, QStringLiteral("password")))
        return bad(*why);
    QString host;
    quint16 port = 0;
    if (const auto why = parseHostAndPort(
            address, kTurnDefaultPort,
            QStringLiteral("an IPv6 address is not taken: give a name or an IPv4 address"), host, port))
        return bad(QStringLiteral("host %1: %2").arg(address, *why));
    server = {user, password, host, port};
    return std::nullopt;
}

} // namespace brindock
