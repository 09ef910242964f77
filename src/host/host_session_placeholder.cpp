// PLACEHOLDER until the engine lands: no router is asked. Removed when the real session is merged.
#include "host/host_session.h"

#include <QTimer>

namespace brindock::host
{

namespace
{
bool g_running = false;
// Shared by all sessions in the process, since it belongs to no object; start() resets it and
// stop() leaves the last result readable.
HostStatus g_status;
} // namespace

HostSession::HostSession(HostSettings, QObject* parent) : QObject(parent) {}
HostSession::~HostSession() = default;

void HostSession::start()
{
    g_running = true;
    g_status = {};
    g_status.routerStep = StepState::Working;
    // With this as context, the timer's call is dropped if the session is destroyed first.
    QTimer::singleShot(10, this, [this] {
        g_status.routerStep = StepState::Failed;
        g_status.verdict = Verdict::Failed;
        g_status.verdictText = QStringLiteral("placeholder: no engine");
        emit lineAdded(QStringLiteral("placeholder: no engine"));
        emit statusChanged();
    });
    emit statusChanged();
}

void HostSession::stop()
{
    g_running = false;
    // Told from the event loop, so stopped() never arrives inside the call to stop().
    QTimer::singleShot(10, this, [this] { emit stopped(); });
}

// Unlike stop(), ends without emitting stopped().
void HostSession::finishNow(std::chrono::milliseconds)
{
    g_running = false;
}
bool HostSession::running() const
{
    return g_running;
}
const HostStatus& HostSession::status() const
{
    return g_status;
}

} // namespace brindock::host
