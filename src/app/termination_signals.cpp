/*
 * Turns a request to end the process into terminationRequested on the event loop. On Windows the
 * console handler queues the signal; elsewhere the handler for SIGINT, SIGTERM and SIGHUP writes a
 * byte to a pipe, whose notifier empties it and emits. The handlers are plain functions, so they
 * reach the object through g_instance or g_pipe.
 */
#include "app/termination_signals.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{
#ifdef Q_OS_WIN
QPointer<TerminationSignals> g_instance;

BOOL WINAPI consoleHandler(DWORD)
{
    // Runs on a thread of the system's: only hand the request to the loop.
    if (g_instance)
        QMetaObject::invokeMethod(g_instance.data(), &TerminationSignals::terminationRequested,
                                  Qt::QueuedConnection);
    // For Ctrl+C and Ctrl+Break this keeps the default handler, which would end the process, from
    // running.
    return TRUE;
}
#else
int g_pipe[2] = {-1, -1};

void signalHandler(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}
#endif
} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    g_instance = this;
    SetConsoleCtrlHandler(consoleHandler, TRUE);
#else
    // Without a pipe no handler is installed, and the signals keep the action they had.
    if (::pipe(g_pipe) != 0)
        return;
    for (int fd : g_pipe)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        emit terminationRequested();
    });
    struct sigaction action {
    };
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted go on after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
#endif
}

TerminationSignals::~TerminationSignals()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(consoleHandler, FALSE);
#else
    struct sigaction action {
    };
    action.sa_handler = SIG_DFL;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
#endif
}
