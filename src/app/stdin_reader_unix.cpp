#include "app/stdin_reader.h"
#include "base/command_line.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace brindock
{

namespace
{

// The flags stdin had before the reader made it non-blocking, or -1. The flags belong to the open
// file, which the shell and every later program on the same terminal or pipe share: they must be
// put back on every way out, including exit() from anywhere.
int g_savedFlags = -1;

void restoreStdinFlags()
{
    if (g_savedFlags >= 0)
        ::fcntl(STDIN_FILENO, F_SETFL, g_savedFlags);
    g_savedFlags = -1;
}

} // namespace

struct StdinReader::Private {
    brindock::CommandLineBuffer lines;
    QSocketNotifier* notifier = nullptr;
};

StdinReader::StdinReader(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags < 0)
        return; // no stdin: nothing will ever come
    static const bool registered = std::atexit(restoreStdinFlags) == 0;
    Q_UNUSED(registered);
    g_savedFlags = flags;
    // Non-blocking, so that a read after the notifier fired can never hold the loop, even when
    // another process took the bytes first.
    ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    d->notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        // One buffer a pass, so a flood on stdin cannot hold the loop.
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return; // nothing more for now
        QList<brindock::CommandInput> inputs;
        if (got > 0)
            inputs = d->lines.append(QByteArrayView(buffer, got));
        else
            inputs = d->lines.finish();
        for (const brindock::CommandInput& input : inputs) {
            if (input.kind == brindock::CommandInput::Kind::TooLong)
                emit lineTooLong();
            else
                emit lineRead(input.line);
        }
        if (got <= 0) {
            d->notifier->setEnabled(false);
            emit ended();
        }
    });
}

StdinReader::~StdinReader()
{
    restoreStdinFlags();
}

} // namespace brindock
