#include "host/host_session.h"

namespace brindock::host
{

// The first cut: the contract builds and links; the steps follow in the next commits.
HostSession::HostSession(HostSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings))
{
}

HostSession::~HostSession() = default;

void HostSession::start()
{
    m_running = true;
    emit statusChanged();
}

void HostSession::stop()
{
    m_running = false;
    emit statusChanged();
    emit stopped();
}

void HostSession::finishNow(std::chrono::milliseconds)
{
    m_running = false;
}

bool HostSession::running() const
{
    return m_running;
}

const HostStatus& HostSession::status() const
{
    return m_status;
}

} // namespace brindock::host
