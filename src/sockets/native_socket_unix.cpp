/*
 * Gives the socket code one set of free functions over the POSIX calls. A handle goes through
 * prepareStream first, then sendSome and receiveSome move bytes without waiting, and closeHandle
 * or closeWithReset ends it. No state is kept here but the thread's errno, so lastSystemError must
 * be read right after the call that failed, before another system call overwrites it.
 */
#include "sockets/native_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brindock::native
{

QHostAddress peerAddress(qintptr handle, quint16* port)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(static_cast<int>(handle), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    // The port stays as the caller set it when the lookup failed or the family is neither IPv4 nor
    // IPv6.
    if (port) {
        if (storage.ss_family == AF_INET)
            *port = ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
        else if (storage.ss_family == AF_INET6)
            *port = ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return address;
}

bool prepareStream(qintptr handle)
{
    const int fd = static_cast<int>(handle);
    const int flags = ::fcntl(fd, F_GETFL);
    // The old flags are read first so that adding O_NONBLOCK keeps the others.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return false;
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// Gives the bytes taken, possibly fewer than length, 0 when the send buffer is full, or -1 with
// errno telling why. MSG_NOSIGNAL makes a broken connection fail with EPIPE instead of raising
// SIGPIPE, which would end the process by default.
qint64 sendSome(qintptr handle, const char* data, qint64 length)
{
    for (;;) {
        const ssize_t sent =
            ::send(static_cast<int>(handle), data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return sent;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

qint64 receiveSome(qintptr handle, char* into, qint64 capacity)
{
    for (;;) {
        const ssize_t got =
            ::recv(static_cast<int>(handle), into, static_cast<size_t>(capacity), MSG_DONTWAIT);
        if (got >= 0)
            return got;
        // A signal came before a byte was read, so the same read is tried again.
        if (errno == EINTR)
            continue;
        // 0 already means the peer ended its stream, so an empty buffer needs its own value.
        return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingWaiting : kReceiveFailed;
    }
}

int resetHiddenByEnd(qintptr)
{
    return 0; // Linux tells a reset to every read
}

bool isResetError(int systemError)
{
    // A reset that comes after the peer's orderly end fails the next call with EPIPE.
    return systemError == ECONNRESET || systemError == EPIPE || systemError == ECONNABORTED ||
           systemError == ENETRESET;
}

void shutdownSending(qintptr handle)
{
    if (handle >= 0)
        ::shutdown(static_cast<int>(handle), SHUT_WR);
}

bool readsNeedPollingAfterShutdown()
{
    return false;
}

qintptr duplicateHandle(qintptr handle)
{
    // The descriptor shares the socket's non-blocking flag; close-on-exec keeps it out of the game.
    return handle < 0 ? -1 : ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
}

void closeHandle(qintptr handle)
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}

void closeWithReset(qintptr handle)
{
    if (handle < 0)
        return;
    // Lingering on with zero seconds makes close drop unsent bytes and send a reset instead of an
    // orderly end.
    const linger hard{1, 0};
    ::setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(static_cast<int>(handle));
}

int lastSystemError()
{
    return errno;
}

void clearSystemError()
{
    errno = 0;
}

} // namespace brindock::native
