/*
 * Gives the system's socket calls one form on Windows and Unix, with results that callers can read
 * the same way on both. Nothing is kept here between calls; the reason for a failure stays in the
 * system's own per-thread error number, so it must be read before another call changes it.
 */
#include "sockets/native_socket.h"

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace brindock::native
{

QHostAddress peerAddress(qintptr handle, quint16* port)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // The decltype names the system's own handle type, SOCKET or int, without opening a socket.
    if (::getpeername(static_cast<decltype(::socket(0, 0, 0))>(handle), reinterpret_cast<sockaddr*>(&storage),
                      &length) != 0)
        return {};
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    // The port is stored in network byte order: 8080 is the bytes 1F 90, which a little-endian
    // machine would read as 36895 without ntohs. On failure or another address family, *port keeps
    // its old value.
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
#ifdef Q_OS_WIN
    // Winsock takes the length as an int, which 3 GiB would overflow; the caller sends the rest
    // after the returned count.
    const int chunk = static_cast<int>(std::min<qint64>(length, 1 << 30));
    const int sent = ::send(static_cast<SOCKET>(handle), data, chunk, 0);
    if (sent == SOCKET_ERROR)
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return sent;
#else
    for (;;) {
        const ssize_t sent =
            ::send(static_cast<int>(handle), data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return sent;
        // A signal interrupted the call before any byte was taken, so it is no failure.
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
#endif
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
    // This tells a reset only while our sending side is open: once both sides have ended, an
    // orderly close can reach TCP_CLOSE too.
    return info.tcpi_state == TCP_CLOSE;
#endif
}

void closeHandle(qintptr handle)
{
    if (handle < 0)
        return;
#ifdef Q_OS_WIN
    ::closesocket(static_cast<SOCKET>(handle));
#else
    ::close(static_cast<int>(handle));
#endif
}

int lastSystemError()
{
#ifdef Q_OS_WIN
    return ::WSAGetLastError();
#else
    return errno;
#endif
}

void clearSystemError()
{
#ifdef Q_OS_WIN
    ::WSASetLastError(0);
#else
    // Successful calls need not clear errno, so an old error could pass for a new one.
    errno = 0;
#endif
}

} // namespace brindock::native
