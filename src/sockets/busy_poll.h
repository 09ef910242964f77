#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <chrono>
#include <optional>

namespace brindock
{

// When to keep the loop polling instead of letting it sleep, for one connection: after a small
// message went out, until its answer comes or a millisecond has passed, when one of the last few
// answers came within that time.
//
// A sleeping program is woken by the system when bytes come, and on a virtual machine or a processor
// in a power-saving state that wake-up costs tens to hundreds of microseconds each way, more than the
// relay's own work. A game's exchange is small messages, each often answered within a fraction of a
// millisecond: polling through that short wait takes the wake-up out of the round trip. Where none of
// the last few messages was answered soon (a game's steady stream, a paused game, a download) there is
// no polling, so a quiet or busy link costs nothing more; one slow answer among quick ones does not
// end it.
class BusyPollTiming
{
public:
    using Clock = std::chrono::steady_clock;

    // Messages larger than this are bulk, not an exchange.
    static constexpr qint64 kLargestMessage = 4096;
    // The longest polling after one message: an answer that takes longer is no part of an exchange.
    static constexpr std::chrono::microseconds kLongestPoll{1000};
    // How many of the latest answers count.
    static constexpr std::size_t kAnswersKept = 4;

    explicit BusyPollTiming(Clock::duration longestPoll = kLongestPoll) : m_longestPoll(longestPoll) {}

    // A message of the given size went out: the moment until which to poll, if any.
    std::optional<Clock::time_point> sent(Clock::time_point now, qint64 bytes);
    // Bytes came: an answer to what went out, when something went out since the last bytes.
    void received(Clock::time_point now);
    // Forgets every answer, as for a new connection.
    void reset() { *this = BusyPollTiming(m_longestPoll); }
    // The quickest of the latest answers, if any came.
    std::optional<Clock::duration> quickestAnswer() const;

private:
    Clock::duration m_longestPoll;
    std::optional<Clock::time_point> m_awaitingSince;
    std::array<Clock::duration, kAnswersKept> m_answers{};
    std::size_t m_answerCount = 0; // at most kAnswersKept
    std::size_t m_nextAnswer = 0;
};

// Keeps the loop polling until a deadline: a zero-interval timer while one is set, which makes the
// loop look at its sockets without waiting, stopped at the deadline or when told.
class BusyPoll : public QObject
{
    Q_OBJECT
public:
    explicit BusyPoll(QObject* parent = nullptr);

    void pollUntil(BusyPollTiming::Clock::time_point deadline);
    void stop() { m_timer.stop(); }
    bool isPolling() const { return m_timer.isActive(); }

private:
    void check();

    QTimer m_timer;
    BusyPollTiming::Clock::time_point m_deadline{};
};

} // namespace brindock
