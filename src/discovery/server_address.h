#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QString>
#include <optional>

namespace brindock::discovery
{

// A dotted IPv4 address: four decimal parts of 0 to 255. Shortened or other forms are not taken, so
// a half-typed "10.0.0" is not read as 10.0.0.0.
std::optional<QHostAddress> parseDottedIPv4(const QString& text);

// Whether text is written as a host name: labels of letters, digits and inner hyphens, joined by
// dots, the last one not all digits (so "10.0." is not a name), at most 253 characters.
bool isHostName(const QString& text);

// Why text, which is neither a dotted IPv4 address nor a host name, names no host, as told to the
// player: a port added, an IPv6 address, a blank or tab at either end, a character no name may hold.
// The text is shown with its control characters escaped.
QString whyNotAnAddress(const QString& text);

// Whether the address is this computer's own, where a search or a link would meet Brindock or the
// local game rather than a game host: 0.0.0.0, 127.0.0.1 and the addresses of this computer's
// interfaces.
bool isThisComputer(const QHostAddress& address);

// What the player is told when the text names this computer.
QString whyThisComputer(const QString& text, const QHostAddress& address);

// Whether two addresses are the same IPv4 address, also when one is written IPv4-mapped.
bool sameAddress(const QHostAddress& a, const QHostAddress& b);

// The remote host's address as the server IP box gives it. A dotted address is taken as it is; a
// host name is looked up on the loop without blocking it, and the searches, the sender check and
// the server link all use that one result. The box is read as it is at each use; a different text
// starts over.
class ServerAddress : public QObject
{
    Q_OBJECT
public:
    // After a failed lookup, a name is looked up again this long after the failure (a VPN that comes
    // up later), without a new report.
    static constexpr int kRetryAfterFailureMs = 5000;
    // A failure, or a text that names no host, is reported only once the box has held it this long,
    // so that an address or name being typed letter by letter raises no box on the way.
    static constexpr int kReportAfterUnchangedMs = 1500;

    explicit ServerAddress(QObject* parent = nullptr);
    ~ServerAddress() override;

    // The address for text when it is known; otherwise nothing, and for a name not yet looked up (or
    // due for another try) a lookup starts.
    std::optional<QHostAddress> addressFor(const QString& text);
    // The address for text when it is known now; starts nothing.
    std::optional<QHostAddress> knownAddress(const QString& text) const;
    // The failure to report for text (a lookup that failed, or a text that names no host): given once
    // per text, then nothing.
    std::optional<QString> takeFailureReport(const QString& text);

signals:
    // A lookup has ended, resolved or not.
    void lookupFinished();

private:
    enum class State { None, NotAnAddress, Resolving, Resolved, Failed };

    void setText(const QString& text);
    void startLookup();
    void lookedUp(const QHostInfo& info);

    QString m_text;
    State m_state = State::None;
    QHostAddress m_address;
    QString m_failure;
    bool m_failureReported = false;
    int m_lookupId = -1;
    QElapsedTimer m_failedAt;
    QElapsedTimer m_textSince;
};

} // namespace brindock::discovery
