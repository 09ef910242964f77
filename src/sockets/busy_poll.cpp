#include "sockets/busy_poll.h"

#include <algorithm>
#include <utility>

namespace brindock
{

std::optional<PollingPayoff::Clock::duration> PollingPayoff::nextPoll(Clock::duration longest)
{
    const std::optional<Clock::duration> asleep = asleepMedian();
    const bool pays = paysAgainst(asleep);
    const bool trial = ++m_sinceTrial >= (pays ? kTrialEvery : kTrialWhileAsleep);
    if (trial)
        m_sinceTrial = 0;
    if (pays == trial)
        return std::nullopt;
    if (!asleep)
        return longest;
    // Polling past the time an answer takes asleep gains little, and where polling holds the peer
    // back, the answer comes only once it ends; a trial where polling does not pay costs no more
    // than the wake-up it tries to save.
    return std::min(longest, pays ? 2 * *asleep : *asleep);
}

void PollingPayoff::answered(bool polled, Clock::duration took)
{
    (polled ? m_polled : m_asleep).add(took);
}

bool PollingPayoff::pays() const
{
    return paysAgainst(asleepMedian());
}

std::optional<PollingPayoff::Clock::duration> PollingPayoff::asleepMedian() const
{
    if (m_asleep.count() < kFewestToJudge)
        return std::nullopt;
    return m_asleep.median();
}

bool PollingPayoff::paysAgainst(std::optional<Clock::duration> asleepMedian) const
{
    if (!asleepMedian || m_polled.count() < kFewestToJudge)
        return true;
    return m_polled.median() < *asleepMedian;
}

std::optional<BusyPollTiming::Clock::time_point> BusyPollTiming::sent(Clock::time_point now, qint64 bytes)
{
    if (bytes > kLargestMessage) {
        // Bulk: whatever comes next is no answer to a message.
        m_awaitingSince.reset();
        return std::nullopt;
    }
    // A second message before the answer to the first: the answer is timed from the latest.
    m_awaitingSince = now;
    m_waiting = Waiting::Plainly;
    const std::optional<Clock::duration> quickest = quickestAnswer();
    if (!quickest || *quickest > m_longestPoll)
        return std::nullopt;
    const std::optional<Clock::duration> pollFor = m_payoff.nextPoll(m_longestPoll);
    if (!pollFor) {
        m_waiting = Waiting::Asleep;
        return std::nullopt;
    }
    m_waiting = Waiting::Polling;
    return now + *pollFor;
}

void BusyPollTiming::notPolled()
{
    if (m_waiting == Waiting::Polling)
        m_waiting = Waiting::Asleep;
}

void BusyPollTiming::received(Clock::time_point now)
{
    if (!m_awaitingSince)
        return;
    const Clock::duration took = now - *m_awaitingSince;
    m_answers.add(took);
    // Only answers to messages that could have polled compare the two ways.
    if (m_waiting != Waiting::Plainly)
        m_payoff.answered(m_waiting == Waiting::Polling, took);
    m_awaitingSince.reset();
}

std::optional<BusyPollTiming::Clock::duration> BusyPollTiming::quickestAnswer() const
{
    if (m_answers.count() == 0)
        return std::nullopt;
    return m_answers.quickest();
}

BusyPoll::BusyPoll(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &BusyPoll::check);
}

PollingAllowance& BusyPoll::allowance()
{
    static PollingAllowance loopAllowance; // one loop, one thread
    return loopAllowance;
}

bool BusyPoll::pollUntil(BusyPollTiming::Clock::time_point now, BusyPollTiming::Clock::time_point deadline)
{
    if (!allowance().mayPoll(now))
        return false;
    m_deadline = deadline;
    if (!m_polling) {
        m_polling = true;
        m_lastPass = now;
        m_timer.start();
    }
    return true;
}

void BusyPoll::check()
{
    const auto now = BusyPollTiming::Clock::now();
    const auto sincePrevious = now - std::exchange(m_lastPass, now);
    if (now >= m_deadline || !allowance().pass(now, sincePrevious))
        stop();
}

} // namespace brindock
