/*
 * Turns SIGINT, SIGTERM and SIGHUP into endRequested on the event loop: the signal handler writes
 * a byte to a pipe, and the notifier on its read end wakes, empties the pipe and emits.
 */
#include "app/orderly_end.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace brindock
{

namespace
{

int g_pipe[2] = {-1, -1};

void signalHandler(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

struct OrderlyEnd::Private {
};

OrderlyEnd::OrderlyEnd(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    if (::pipe(g_pipe) != 0)
        return;
    // A full pipe must not hold up the signal handler, and the read loop below must stop once the
    // pipe is empty.
    for (int fd : g_pipe)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Signals that arrived together are drained together and make one request.
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        emit endRequested();
    });
    struct sigaction action {
    };
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

OrderlyEnd::~OrderlyEnd()
{
    struct sigaction action {
    };
    // From here a signal ends the process at once: the notifier goes with this object.
    action.sa_handler = SIG_DFL;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

// Nothing waits for the end on Unix: a signal's end runs on the loop like Exit.
void OrderlyEnd::endHandled() {}

} // namespace brindock
