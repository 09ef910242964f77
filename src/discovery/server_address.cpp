/*
 * Works out which IPv4 address the text of the server box stands for, or why it stands for none.
 * ServerAddress holds one text and its state: setText settles a dotted address at once, starts a
 * lookup for a name, or stores a refusal, and lookedUp later ends the lookup as Resolved or
 * Failed. Callers poll addressFor, which does not wait for a lookup, and fetch the stored reason
 * through takeFailureReport. Addresses of this computer are refused whether typed or looked up.
 */
#include "discovery/server_address.h"

#include "base/escaped_text.h"
#include "base/ipv4_address.h"

#include <QNetworkInterface>
#include <QStringList>
#include <algorithm>

namespace brindock::discovery
{

std::optional<QHostAddress> parseDottedIPv4(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString& part : parts) {
        // Three digits at most also keeps toUInt far from overflow.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        const uint number = part.toUInt();
        if (number > 255)
            return std::nullopt;
        value = (value << 8) | number;
    }
    return QHostAddress(value);
}

bool isHostName(const QString& text)
{
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
            const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
            if (!letter && !digit && c != QLatin1Char('-'))
                return false;
        }
    }
    bool lastAllDigits = true;
    for (const QChar c : labels.last())
        lastAllDigits = lastAllDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    return !lastAllDigits;
}

namespace
{

bool isNameCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('.');
}

bool isAllDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace

// Expects a text that is neither a dotted address nor a host name. The tests run from the
// particular to the general, and the first that fits gives the message. The test for blanks must
// come first, because front() and back() need a text that is not empty.
QString whyNotAnAddress(const QString& text)
{
    const QString shown = QLatin1Char('"') + escapeControls(text) + QLatin1Char('"');
    if (text.trimmed().isEmpty())
        return QStringLiteral(
            "The Server IP box holds only blanks: type the game host's IPv4 address or name");
    if (text.front().isSpace() || text.back().isSpace())
        return QStringLiteral("The game server %1 begins or ends with a blank or tab: remove it").arg(shown);
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && isAllDigits(text.mid(colon + 1))) {
        const QString host = text.left(colon);
        if (parseDottedIPv4(host) || isHostName(host))
            return QStringLiteral(
                       "The game server %1 has a port: the port is always 6112, so only the address "
                       "goes in the Server IP box (%2)")
                .arg(shown, escapeControls(host));
    }
    QString bare = text;
    // Takes what stands between the brackets, so "[2001:db8::1]:6112" is tested as "2001:db8::1".
    if (bare.startsWith(QLatin1Char('[')) && bare.contains(QLatin1Char(']')))
        bare = bare.mid(1, bare.indexOf(QLatin1Char(']')) - 1);
    if (QHostAddress address; bare.contains(QLatin1Char(':')) && address.setAddress(bare) &&
                              address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral(
                   "The game server %1 is an IPv6 address: the game finds and joins LAN games over IPv4 "
                   "only, so give the host's IPv4 address")
            .arg(shown);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isSpace())
            return QStringLiteral("The game server %1 has a blank inside it: remove it").arg(shown);
        // A character outside the basic plane takes two QChars; both are quoted, or the message
        // would show half of it.
        const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        if (!isNameCharacter(c))
            return QStringLiteral(
                       "The game server %1 holds \"%2\", which no address or host name may hold: a name "
                       "has only letters, digits, hyphens and dots")
                .arg(shown, escapeControls(text.mid(i, length)));
    }
    // Reached when each character is permitted but the shape is wrong, as in "1.2.3" or "a..b".
    return QStringLiteral(
               "The game server %1 is neither an IPv4 address (four numbers from 0 to 255, such as "
               "203.0.113.7) nor a host name")
        .arg(shown);
}

bool isThisComputer(const QHostAddress& address)
{
    const std::optional<QHostAddress> v4 = ipv4Form(address);
    if (!v4)
        return false;
    // Of the loopback range only 127.0.0.1 is taken: Brindock and the local game listen there, so a
    // link to it meets Brindock itself. Another loopback address reaches only what listens on it.
    if (*v4 == QHostAddress(QHostAddress::AnyIPv4) || *v4 == QHostAddress(QHostAddress::LocalHost))
        return true;
    // The interfaces are read anew on each call, so an address gained since the last call counts.
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(), [&](const QHostAddress& a) { return sameAddress(a, *v4); });
}

QString whyThisComputer(const QString& text, const QHostAddress& address)
{
    const QString shown = escapeControls(text);
    const QString numeric = ipv4Form(address).value_or(address).toString();
    // The number is added only when it differs from what was typed, which shows the player what a
    // name led to.
    return QStringLiteral(
               "The game server \"%1\" is this computer%2: Brindock would find and join itself, not "
               "a game. Give the address of the computer that hosts the game")
        .arg(shown, shown == numeric ? QString() : QStringLiteral(" (%1)").arg(numeric));
}

bool sameAddress(const QHostAddress& a, const QHostAddress& b)
{
    const std::optional<QHostAddress> a4 = ipv4Form(a);
    const std::optional<QHostAddress> b4 = ipv4Form(b);
    // Addresses without an IPv4 form match nothing, not even themselves.
    return a4 && b4 && *a4 == *b4;
}

ServerAddress::ServerAddress(QObject* parent) : QObject(parent) {}

ServerAddress::~ServerAddress()
{
    if (m_state == State::Resolving)
        QHostInfo::abortHostLookup(m_lookupId);
}

void ServerAddress::setText(const QString& text)
{
    // Polling with the same text must change nothing: otherwise each call would restart the lookup
    // and m_textSince, and a failure would never become due for report. State::None is let through
    // so that the first text is examined even if it equals the initial m_text.
    if (m_state != State::None && text == m_text)
        return;
    if (m_state == State::Resolving)
        QHostInfo::abortHostLookup(m_lookupId);
    m_text = text;
    m_textSince.start();
    m_address.clear();
    m_failure.clear();
    m_failureReported = false;
    m_lookupId = -1;
    if (const auto address = parseDottedIPv4(text)) {
        if (isThisComputer(*address)) {
            m_state = State::NotAnAddress;
            m_failure = whyThisComputer(text, *address);
        } else {
            m_address = *address;
            m_state = State::Resolved;
        }
    } else if (isHostName(text)) {
        startLookup();
    } else {
        m_state = State::NotAnAddress;
        m_failure = whyNotAnAddress(text);
    }
}

void ServerAddress::startLookup()
{
    // A retry comes here without setText, so m_textSince and m_failureReported stand, and a text
    // that fails again is not reported twice.
    m_state = State::Resolving;
    m_lookupId = QHostInfo::lookupHost(m_text, this, &ServerAddress::lookedUp);
}

void ServerAddress::lookedUp(const QHostInfo& info)
{
    // An answer for a text that has since been replaced is of no use.
    if (m_state != State::Resolving || info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    if (info.error() == QHostInfo::NoError) {
        std::optional<QHostAddress> own;
        for (const QHostAddress& address : info.addresses()) {
            if (const std::optional<QHostAddress> v4 = ipv4Form(address)) {
                // An address of this computer is passed over, not taken as failure, since a later
                // one may belong to another machine. The first such address is kept for the
                // message in case no other turns up.
                if (isThisComputer(*v4)) {
                    own = own.value_or(*v4);
                    continue;
                }
                m_address = *v4;
                m_state = State::Resolved;
                // The state and address are set before the signal, so a slot that asks
                // knownAddress already gets the result.
                emit lookupFinished();
                return;
            }
        }
        m_failure = own ? whyThisComputer(m_text, *own)
                        : QStringLiteral("The game server \"%1\" has no IPv4 address").arg(m_text);
    } else {
        m_failure = QStringLiteral("Cannot find the game server \"%1\": %2").arg(m_text, info.errorString());
    }
    m_state = State::Failed;
    // Starts the wait before the next try. Only Failed is retried; NotAnAddress stays until the
    // text changes.
    m_failedAt.start();
    emit lookupFinished();
}

std::optional<QHostAddress> ServerAddress::addressFor(const QString& text)
{
    // The text is adopted first, so the retry test below concerns this text and not the one
    // before. A Resolved name is not looked up again while its text stays the same.
    setText(text);
    if (m_state == State::Failed && m_failedAt.hasExpired(kRetryAfterFailureMs))
        startLookup();
    return knownAddress(text);
}

std::optional<QHostAddress> ServerAddress::knownAddress(const QString& text) const
{
    // Comparing the text keeps the address of an earlier text from being given out for a new one.
    if (m_state == State::Resolved && text == m_text)
        return m_address;
    return std::nullopt;
}

std::optional<QString> ServerAddress::takeFailureReport(const QString& text)
{
    // The text must have stood unchanged for a while, so a name still being typed raises no
    // report. During a retry the state is Resolving, and nothing is handed out.
    if ((m_state != State::Failed && m_state != State::NotAnAddress) || text != m_text || m_failureReported ||
        !m_textSince.hasExpired(kReportAfterUnchangedMs))
        return std::nullopt;
    m_failureReported = true;
    return m_failure;
}

} // namespace brindock::discovery
