#include "base/output_queue.h"
#include "base/std_streams.h"
#include "base/unix_signals.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindock
{
namespace
{

void writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::write(fd, bytes.data(), size_t(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes = bytes.sliced(n);
    }
}

// One standard stream, written without blocking.
class Sink
{
public:
    explicit Sink(int stdFd) : m_stdFd(stdFd)
    {
        struct stat st {
        };
        if (::fstat(stdFd, &st) != 0) {
            m_broken = true; // closed: nothing to write to
            return;
        }
        if (S_ISSOCK(st.st_mode)) {
            m_fd = stdFd;
            m_socket = true;
        } else if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
            // A terminal, a pipe or a FIFO: an open file of its own, made non-blocking, so that the
            // flags of the one the shell and later programs share stay as they are.
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(stdFd);
            m_fd = ::open(self.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            m_own = m_fd >= 0;
            // Where it cannot be had (a pipe of another user: EACCES; no /proc), the shared one is
            // made non-blocking for each write alone, so that others who share it hardly see it.
            if (!m_own)
                m_fd = stdFd;
        }
        // A file takes what is written at once.
        if (m_fd < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
        m_notifier->setEnabled(false);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { pump(); });
    }
    ~Sink()
    {
        m_notifier.reset();
        if (m_own)
            ::close(m_fd);
    }

    void write(QByteArray bytes)
    {
        if (m_broken)
            return;
        if (m_fd < 0) {
            writeAll(m_stdFd, bytes);
            return;
        }
        m_queue.push(std::move(bytes));
        pump();
    }

    // At the end: what waits gets until the deadline.
    void finish(QDeadlineTimer deadline)
    {
        while (m_fd >= 0 && !m_broken && !m_queue.isEmpty() && !deadline.hasExpired()) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, int(std::min<qint64>(deadline.remainingTime(), 100))) > 0)
                pump();
        }
    }

private:
    void pump()
    {
        while (!m_queue.isEmpty()) {
            const QByteArrayView bytes = m_queue.front();
            const ssize_t n =
                m_socket ? ::send(m_fd, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL)
                : m_own  ? ::write(m_fd, bytes.data(), size_t(bytes.size()))
                         : writeShared(bytes);
            if (n > 0) {
                m_queue.written(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                m_notifier->setEnabled(true); // the rest goes when the stream takes more
                return;
            }
            // The reader has gone, or the stream failed: nothing more can reach it.
            m_broken = true;
            m_queue.clear();
        }
        m_notifier->setEnabled(false);
    }

    // One write to the descriptor the program shares with others, non-blocking for that write only;
    // the flags are as before once it returns.
    ssize_t writeShared(QByteArrayView bytes)
    {
        const int flags = ::fcntl(m_fd, F_GETFL);
        const bool set =
            flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) == 0;
        const ssize_t n = ::write(m_fd, bytes.data(), size_t(bytes.size()));
        const int error = errno;
        if (set)
            ::fcntl(m_fd, F_SETFL, flags);
        errno = error;
        return n;
    }

    int m_stdFd;
    int m_fd = -1;
    bool m_own = false;
    bool m_socket = false;
    bool m_broken = false;
    OutputQueue m_queue;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

std::array<std::unique_ptr<Sink>, 2> g_sinks;

} // namespace

void writeStd(StdStream stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (auto& sink = g_sinks[stream == StdStream::Out ? 0 : 1]) {
        sink->write(bytes);
        return;
    }
    FILE* file = stream == StdStream::Out ? stdout : stderr;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    std::fflush(file);
}

StdStreamsWithoutBlocking::StdStreamsWithoutBlocking(int finishMs) : m_finishMs(finishMs)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // A write to a pipe whose reader has gone would end the program without its orderly end.
    catchWhereDefault(SIGPIPE);
    g_sinks[0] = std::make_unique<Sink>(STDOUT_FILENO);
    g_sinks[1] = std::make_unique<Sink>(STDERR_FILENO);
}

StdStreamsWithoutBlocking::~StdStreamsWithoutBlocking()
{
    const QDeadlineTimer deadline(m_finishMs);
    for (auto& sink : g_sinks) {
        sink->finish(deadline);
        sink.reset();
    }
}

void attachStdStreamsToParentConsole() {}

void fillClosedStdStreams()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, as those below it are open by now.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace brindock
