#pragma once

#include "link/quic_path.h"
#include "link/quic_settings.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>

namespace brindock::link
{

// Which packets get a second copy (RedundancySettings tells the rule), and the budget, without the
// clock: the caller gives the time.
class RedundancyBudget
{
public:
    explicit RedundancyBudget(const RedundancySettings& settings);

    // Whether a packet of size bytes, just sent, gets another copy now: RedundancySettings' rule, with
    // windowRoom the congestion window less the bytes in flight (this packet's included). A copy
    // granted is taken from the budget.
    bool takeCopy(qint64 size, bool carriesData, quint64 windowRoom, std::chrono::nanoseconds now);
    // The bytes the budget holds at the time given.
    qint64 available(std::chrono::nanoseconds now) const;

private:
    RedundancySettings m_settings;
    qint64 m_tokens;
    std::chrono::nanoseconds m_filledAt{0};
    bool m_started = false;
};

// The copies waiting for their time, sent on the loop by a precise timer.
class RedundantCopies : public QObject
{
    Q_OBJECT
public:
    using Send = std::function<void(const QByteArray& bytes, const PathId& path)>;

    RedundantCopies(const RedundancySettings& settings, Send send);

    // A packet just sent: its copies are queued when the rule and the budget allow them.
    void offer(const QByteArray& packet, const PathId& path, bool carriesData, quint64 windowRoom);
    // Drops what waits (the connection ended).
    void clear();

    qint64 copiesSent() const { return m_copiesSent; }
    qint64 bytesSent() const { return m_bytesSent; }

private:
    struct Copy {
        std::chrono::steady_clock::time_point due;
        QByteArray bytes;
        PathId path;
    };
    void sendDue();
    void arm();

    RedundancySettings m_settings;
    RedundancyBudget m_budget;
    Send m_send;
    std::deque<Copy> m_waiting;
    QTimer m_timer;
    qint64 m_copiesSent = 0;
    qint64 m_bytesSent = 0;
};

} // namespace brindock::link
