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
    if (port) {
        if (storage.ss_family == AF_INET)
            *port = ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
        else if (storage.ss_family == AF_INET6)
            *port = ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return address;
}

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

void shutdownSending(qintptr handle)
{
    if (handle >= 0)
        ::shutdown(static_cast<int>(handle), SHUT_WR);
}

qintptr duplicateHandle(qintptr handle)
{
    // The descriptor shares the socket's non-blocking flag; close-on-exec keeps it out of the game.
    return handle < 0 ? -1 : ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
}

bool wasReset(qintptr handle)
{
#ifndef Q_OS_LINUX
    Q_UNUSED(handle);
    return false;
#else
    // A reset closes the connection outright; the peer's orderly end leaves it waiting for ours.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(static_cast<int>(handle), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    return info.tcpi_state == TCP_CLOSE;
#endif
}

void closeHandle(qintptr handle)
{
    if (handle >= 0)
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
