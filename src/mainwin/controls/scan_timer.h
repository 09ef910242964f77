#pragma once

#include <QObject>
#include <QTimer>

namespace brindock
{

// The scan timer. Its rules differ from QTimer's, which restarts on every setInterval: setting the
// interval it already has, or enabling a running timer, changes nothing; a different interval
// restarts the period, so the next tick comes one full new interval later.
class ScanTimer : public QObject
{
    Q_OBJECT
public:
    explicit ScanTimer(int interval = 1000, bool enabled = true, QObject* parent = nullptr);

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    int Interval() const { return m_interval; }
    void setInterval(int milliseconds);

signals:
    void OnTimer();

private:
    QTimer m_timer;
    int m_interval;
    bool m_enabled;
};

} // namespace brindock
