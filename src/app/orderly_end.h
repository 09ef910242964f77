#pragma once

#include <QObject>
#include <memory>

namespace brindock
{

// The ends the system asks of the program besides Exit and the close box, turned into events on
// the loop, so that the program ends the way Exit ends it and its end handler runs: on Unix SIGINT,
// SIGTERM and SIGHUP; on Windows Ctrl+C, Ctrl+Break and closing the console, and log-off or
// shut-down of the system.
class OrderlyEnd : public QObject
{
    Q_OBJECT
public:
    explicit OrderlyEnd(QObject* parent = nullptr);
    ~OrderlyEnd() override;

    // Says that the end handler has run. Windows ends a process whose console is closed once the
    // console's event is handled: that waits, a bounded time, for this.
    void endHandled();

signals:
    // End as Exit does, once the current event has been handled.
    void endRequested();
    // The system ends the process as soon as this returns (log-off, shut-down): what the end must
    // do has to be done in it, at once.
    void endingNow();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace brindock
