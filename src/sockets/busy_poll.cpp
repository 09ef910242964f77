#include "sockets/busy_poll.h"

#include <algorithm>
#include <utility>

namespace brindock
{

std::optional<BusyPollTiming::Clock::time_point> BusyPollTiming::sent(Clock::time_point now, qint64 bytes)
{
    if (bytes > kLargestMessage) {
        // Bulk: whatever comes next is no answer to a message.
        m_awaitingSince.reset();
        return std::nullopt;
    }
    // A second message before the answer to the first: the answer is timed from the latest.
    m_awaitingSince = now;
    const std::optional<Clock::duration> quickest = quickestAnswer();
    if (!quickest || *quickest > m_longestPoll)
        return std::nullopt;
    return now + m_longestPoll;
}

void BusyPollTiming::received(Clock::time_point now)
{
    if (!m_awaitingSince)
        return;
    m_answers[m_nextAnswer] = now - *m_awaitingSince;
    m_nextAnswer = (m_nextAnswer + 1) % kAnswersKept;
    m_answerCount = std::min(m_answerCount + 1, kAnswersKept);
    m_awaitingSince.reset();
}

std::optional<BusyPollTiming::Clock::duration> BusyPollTiming::quickestAnswer() const
{
    if (m_answerCount == 0)
        return std::nullopt;
    return *std::min_element(m_answers.begin(),
                             m_answers.begin() + static_cast<std::ptrdiff_t>(m_answerCount));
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

void BusyPoll::pollUntil(BusyPollTiming::Clock::time_point now, BusyPollTiming::Clock::time_point deadline)
{
    if (!allowance().mayPoll(now))
        return;
    m_deadline = deadline;
    if (!m_timer.isActive()) {
        m_lastPass = now;
        m_timer.start();
    }
}

void BusyPoll::check()
{
    const auto now = BusyPollTiming::Clock::now();
    const auto sincePrevious = now - std::exchange(m_lastPass, now);
    if (now >= m_deadline || !allowance().pass(now, sincePrevious))
        m_timer.stop();
}

} // namespace brindock
