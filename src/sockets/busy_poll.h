#pragma once

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <utility>

namespace brindock
{

// The latest N answer times of a connection, the oldest forgotten as a new one comes.
template <std::size_t N> class RecentAnswers
{
public:
    using Duration = std::chrono::steady_clock::duration;

    void add(Duration took)
    {
        m_took[m_next] = took;
        m_next = (m_next + 1) % N;
        m_count = std::min(m_count + 1, N);
    }
    std::size_t count() const { return m_count; }
    // Both only once an answer came.
    Duration quickest() const
    {
        return *std::min_element(m_took.begin(), m_took.begin() + static_cast<std::ptrdiff_t>(m_count));
    }
    Duration median() const
    {
        std::array<Duration, N> sorted = m_took;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(m_count / 2);
        std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(m_count));
        return *middle;
    }

private:
    std::array<Duration, N> m_took{};
    std::size_t m_count = 0; // at most N
    std::size_t m_next = 0;
};

// Whether polling brings answers sooner on one connection, found by trying both ways: the answers to
// messages sent while polling against those to messages sent while asleep. On a quiet machine polling
// takes the wake-up out of the round trip. On a virtual machine whose host is short of processors,
// the processor that spins keeps the peer's from running, and the answer comes only once polling ends
// (measured: polled answers 1.15 ms, asleep 0.1 ms; the relay's median round trip 1.1 to 1.8 times
// socat's, and level without polling). The answer times show it, as the peer is the same either way.
// Some messages go the other way, so a change of the machine's state is seen: one in kTrialEvery
// while polling pays, and one in kTrialWhileAsleep while it does not, as the answers of so few
// trials would take long to show a return to quiet (a trial polls only briefly, see nextPoll).
class PollingPayoff
{
public:
    using Clock = std::chrono::steady_clock;

    // How many of the latest answers count, each way.
    static constexpr std::size_t kAnswersKept = 15;
    // Fewer answers than this one way say nothing yet, and polling goes on.
    static constexpr std::size_t kFewestToJudge = 5;
    static constexpr unsigned kTrialEvery = 16;
    static constexpr unsigned kTrialWhileAsleep = 4;

    // How long the next message that may poll polls for its answer, at most longest; none when it
    // waits asleep. Once answers asleep are known, it polls at most twice as long as one takes, and
    // a trial where polling does not pay as long as one takes.
    std::optional<Clock::duration> nextPoll(Clock::duration longest);
    void answered(bool polled, Clock::duration took);
    bool pays() const;

private:
    // The median answer asleep, once enough are known to judge by.
    std::optional<Clock::duration> asleepMedian() const;
    bool paysAgainst(std::optional<Clock::duration> asleepMedian) const;

    RecentAnswers<kAnswersKept> m_polled;
    RecentAnswers<kAnswersKept> m_asleep;
    unsigned m_sinceTrial = 0;
};

// When to keep the loop polling instead of letting it sleep, for one connection: after a small
// message went out, until its answer comes or a millisecond has passed, when one of the last few
// answers came within that time and polling pays there (PollingPayoff).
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
    using Clock = PollingPayoff::Clock;

    // Messages larger than this are bulk, not an exchange.
    static constexpr qint64 kLargestMessage = 4096;
    // The longest polling after one message: an answer that takes longer is no part of an exchange.
    static constexpr std::chrono::microseconds kLongestPoll{1000};
    // How many of the latest answers count.
    static constexpr std::size_t kAnswersKept = 4;

    explicit BusyPollTiming(Clock::duration longestPoll = kLongestPoll) : m_longestPoll(longestPoll) {}

    // A message of the given size went out: the moment until which to poll, if any.
    std::optional<Clock::time_point> sent(Clock::time_point now, qint64 bytes);
    // The polling sent() asked for did not happen (the loop's allowance rests): the answer is one
    // that came asleep.
    void notPolled();
    // Bytes came: an answer to what went out, when something went out since the last bytes.
    void received(Clock::time_point now);
    // Forgets every answer, as for a new connection.
    void reset() { *this = BusyPollTiming(m_longestPoll); }
    // The quickest of the latest answers, if any came.
    std::optional<Clock::duration> quickestAnswer() const;
    const PollingPayoff& payoff() const { return m_payoff; }

private:
    // How the loop waits for the answer to the latest message.
    enum class Waiting { Plainly, Polling, Asleep };

    Clock::duration m_longestPoll;
    std::optional<Clock::time_point> m_awaitingSince;
    Waiting m_waiting = Waiting::Plainly;
    RecentAnswers<kAnswersKept> m_answers;
    PollingPayoff m_payoff;
};

// Whether polling is worth it on this machine now. Polling pays only while the processor is the
// program's: on a busy machine, or a virtual machine whose host is busy, a process that polls is the
// first to have its processor taken away, and then waits far longer than a wake-up would have cost
// (measured: the median round trip through the relay three times socat's). A pass of the loop that
// comes long after the one before shows that it happened, and polling rests for a while.
class PollingAllowance
{
public:
    using Clock = BusyPollTiming::Clock;

    // A gap between two passes of a polling loop that no work of the program's takes.
    static constexpr std::chrono::microseconds kTakenAway{250};
    static constexpr std::chrono::milliseconds kRest{2000};

    explicit PollingAllowance(Clock::duration takenAway = kTakenAway) : m_takenAway(takenAway) {}

    bool mayPoll(Clock::time_point now) const { return now >= m_restUntil; }
    // A pass of the polling loop at now, sincePrevious after the one before: false when polling
    // must stop and rest.
    bool pass(Clock::time_point now, Clock::duration sincePrevious)
    {
        if (sincePrevious <= m_takenAway)
            return true;
        m_restUntil = now + kRest;
        return false;
    }

private:
    Clock::duration m_takenAway;
    Clock::time_point m_restUntil{};
};

// Keeps the loop polling until a deadline: a zero-interval timer while one is set, which makes the
// loop look at its sockets without waiting, stopped at the deadline, when told, or when the
// allowance says so. The allowance is the loop's, shared by every connection.
class BusyPoll : public QObject
{
    Q_OBJECT
public:
    explicit BusyPoll(QObject* parent = nullptr);

    // Polls from now (the caller's clock reading) until deadline, unless the allowance rests: whether
    // it polls.
    bool pollUntil(BusyPollTiming::Clock::time_point now, BusyPollTiming::Clock::time_point deadline);
    void stop()
    {
        if (std::exchange(m_polling, false))
            m_timer.stop();
    }
    bool isPolling() const { return m_polling; }

    static PollingAllowance& allowance();

private:
    void check();

    QTimer m_timer;
    // Whether the timer runs, kept here: every message that comes asks, and the timer's own state
    // lives in memory the handler would otherwise touch for nothing else.
    bool m_polling = false;
    BusyPollTiming::Clock::time_point m_deadline{};
    BusyPollTiming::Clock::time_point m_lastPass{};
};

} // namespace brindock
