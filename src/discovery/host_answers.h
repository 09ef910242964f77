#pragma once

#include <QSet>
#include <QString>
#include <chrono>
#include <optional>

// What the player is told of the remote host's answers: how many came from the address in the
// server IP box and when the last came, and, once per address, that the host has been silent for
// long enough that something on its side must be wrong. Times are handed in, so the rules are
// tested without waiting.
namespace brindock::discovery
{

class HostAnswers
{
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;

    // How long the host may stay silent while it is scanned before the player is told.
    static constexpr Duration kSilenceLimit{10000};
    // Searches go out at most 350 ms apart; a longer gap means scanning had stopped (the game was
    // joined, or the box was empty), and silence is counted afresh.
    static constexpr Duration kScanPause{1000};

    explicit HostAnswers(Duration silenceLimit = kSilenceLimit) : m_silenceLimit(silenceLimit) {}

    // A search went to host. True when the host has now been silent for the limit of scanning and
    // the player has not been told so for this host before.
    bool searchSent(const QString& host, Clock::time_point now);
    // An answer came from host.
    void answerCame(const QString& host, Clock::time_point now);

    // The host the counts are for ("" before the first search), how many answers came from it, and
    // when the last came.
    const QString& host() const { return m_host; }
    int count() const { return m_count; }
    std::optional<Clock::time_point> lastAnswer() const { return m_last; }
    Duration silenceLimit() const { return m_silenceLimit; }

    // "0 from [10.0.0.5]", "12 from [10.0.0.5], the last 0.3 s ago", or "none" before any search.
    QString text(Clock::time_point now) const;

private:
    void switchTo(const QString& host);

    Duration m_silenceLimit;
    QString m_host;
    int m_count = 0;
    std::optional<Clock::time_point> m_last;
    std::optional<Clock::time_point> m_silentSince;
    std::optional<Clock::time_point> m_lastSearch;
    QSet<QString> m_told;
};

// A time span as the console and status show it: "0.3 s", "42 s", "5 min 3 s".
QString formatSpan(std::chrono::milliseconds span);

// The console line for a host that has not answered: what the host must do, and the game version
// it must run (as describeCapturedSearch gives it).
QString noAnswerLine(const QString& host, std::chrono::milliseconds silence, const QString& version);

} // namespace brindock::discovery
