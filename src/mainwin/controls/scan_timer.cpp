/*
 * Wraps a QTimer and forwards its timeouts as OnTimer, keeping its own interval and enabled flag
 * so that setters can ignore calls that change nothing.
 */
#include "mainwin/controls/scan_timer.h"

namespace brindock
{

ScanTimer::ScanTimer(int interval, bool enabled, QObject* parent)
    : QObject(parent), m_interval(interval), m_enabled(enabled)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_interval);
    connect(&m_timer, &QTimer::timeout, this, &ScanTimer::OnTimer);
    if (m_enabled)
        m_timer.start();
}

void ScanTimer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (m_enabled)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

void ScanTimer::setInterval(int milliseconds)
{
    // Restarting here would put off the next tick, and callers repeating the same interval often
    // enough would stop it from ever coming.
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    // start() would also wake a disabled timer, so that case only stores the interval for later.
    if (m_enabled)
        m_timer.start(m_interval);
    else
        m_timer.setInterval(m_interval);
}

} // namespace brindock
