/*
 * Sends delayed extra copies of small packets within a byte budget. offer() asks the token bucket
 * about each copy and queues those it grants. One single-shot timer, set by arm() for the earliest
 * due copy, runs sendDue(), which sends what is due and arms again.
 */
#include "link/quic_redundancy.h"

#include "base/dispatch.h"

#include <algorithm>

namespace brindock::link
{

namespace
{

// What may wait at once, whatever the budget: copies are due within milliseconds.
constexpr size_t kMaxWaiting = 64;

} // namespace

RedundancyBudget::RedundancyBudget(const RedundancySettings& settings)
    : m_settings(settings), m_tokens(settings.burstBytes)
{
}

qint64 RedundancyBudget::available(std::chrono::nanoseconds now) const
{
    // Until the first grant the bucket is simply full.
    if (!m_started || now <= m_filledAt)
        return m_tokens;
    const double seconds = std::chrono::duration<double>(now - m_filledAt).count();
    const double refill = seconds * static_cast<double>(m_settings.bytesPerSecond);
    // Capped before the cast, so a long idle time cannot overflow it. At 10000 bytes per second,
    // 0.1 s adds 1000.
    return std::min<qint64>(m_settings.burstBytes,
                            m_tokens + static_cast<qint64>(std::min(refill, double(m_settings.burstBytes))));
}

bool RedundancyBudget::takeCopy(qint64 size, bool carriesData, quint64 windowRoom,
                                std::chrono::nanoseconds now)
{
    if (m_settings.copies <= 0 || !carriesData || size <= 0 || size > m_settings.maxPacketSize ||
        windowRoom < static_cast<quint64>(size))
        return false;
    const qint64 tokens = available(now);
    if (tokens < size)
        return false;
    // Only a grant changes the state; after a refusal the refill still counts from the last grant.
    m_tokens = tokens - size;
    m_filledAt = std::max(now, m_filledAt);
    m_started = true;
    return true;
}

RedundantCopies::RedundantCopies(const RedundancySettings& settings, Send send)
    : m_settings(settings), m_budget(settings), m_send(std::move(send))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    brindock::bind(&m_timer, &QTimer::timeout, this, [this] { sendDue(); });
}

void RedundantCopies::offer(const QByteArray& packet, const PathId& path, bool carriesData,
                            quint64 windowRoom)
{
    const auto now = std::chrono::steady_clock::now();
    quint64 room = windowRoom;
    for (int i = 1; i <= m_settings.copies && m_waiting.size() < kMaxWaiting; ++i) {
        if (!m_budget.takeCopy(packet.size(), carriesData, room, now.time_since_epoch()))
            break;
        // Cannot wrap, as takeCopy() refuses a size above the room. With room 2500 and packets of
        // 1200, two copies fit and a third is refused.
        room -= static_cast<quint64>(packet.size());
        m_waiting.push_back({now + i * m_settings.delay, packet, path});
    }
    arm();
}

void RedundantCopies::clear()
{
    // Tokens spent on the dropped copies are not given back.
    m_waiting.clear();
    m_timer.stop();
}

void RedundantCopies::sendDue()
{
    const auto now = std::chrono::steady_clock::now();
    // Copies of later packets may be due before those of a second copy of an earlier one.
    std::stable_sort(m_waiting.begin(), m_waiting.end(),
                     [](const Copy& a, const Copy& b) { return a.due < b.due; });
    while (!m_waiting.empty() && m_waiting.front().due <= now) {
        // Taken off the queue before the send, so a callback that reaches offer() or clear()
        // leaves this copy intact.
        const Copy copy = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_copiesSent;
        m_bytesSent += copy.bytes.size();
        m_send(copy.bytes, copy.path);
    }
    arm();
}

void RedundantCopies::arm()
{
    if (m_waiting.empty()) {
        m_timer.stop();
        return;
    }
    const auto first = std::min_element(m_waiting.begin(), m_waiting.end(),
                                        [](const Copy& a, const Copy& b) { return a.due < b.due; });
    // Rounded up, so the timer is not set short of the due time; an overdue copy gives 0 below.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(first->due - std::chrono::steady_clock::now());
    m_timer.start(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

} // namespace brindock::link
