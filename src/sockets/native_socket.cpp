#include "sockets/native_socket.h"

#include <algorithm>

#ifdef Q_OS_WIN
#include <cstring>
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    if (::getpeername(static_cast<decltype(::socket(0, 0, 0))>(handle), reinterpret_cast<sockaddr*>(&storage),
                      &length) != 0)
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

namespace
{
#ifdef Q_OS_WIN
using NativeHandle = SOCKET;
#else
using NativeHandle = int;
#endif

NativeHandle native(qintptr handle)
{
    return static_cast<NativeHandle>(handle);
}

socklen_t socketAddress(const QHostAddress& address, quint16 port, sockaddr_storage& storage)
{
    std::memset(&storage, 0, sizeof storage);
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, bytes.c, sizeof bytes.c);
        return sizeof(sockaddr_in6);
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    v4->sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof(sockaddr_in);
}
} // namespace

qintptr openStreamSocket(const QHostAddress& to)
{
    const int family = to.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
#ifdef Q_OS_WIN
    const SOCKET handle =
        ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (handle == INVALID_SOCKET)
        return -1;
#else
    const int handle = ::socket(family, SOCK_STREAM, 0);
    if (handle < 0)
        return -1;
    ::fcntl(handle, F_SETFD, FD_CLOEXEC);
#endif
    setNonBlocking(static_cast<qintptr>(handle));
    return static_cast<qintptr>(handle);
}

int startConnect(qintptr handle, const QHostAddress& to, quint16 port)
{
    sockaddr_storage storage;
    const socklen_t length = socketAddress(to, port, storage);
    for (;;) {
        if (::connect(native(handle), reinterpret_cast<const sockaddr*>(&storage), length) == 0)
            return 0;
#ifdef Q_OS_WIN
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? 1 : -1;
#else
        if (errno == EINTR)
            continue;
        return errno == EINPROGRESS ? 1 : -1;
#endif
    }
}

int pendingConnectError(qintptr handle)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(native(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return lastSystemError();
    return error;
}

void setNonBlocking(qintptr handle)
{
#ifdef Q_OS_WIN
    u_long on = 1;
    ::ioctlsocket(native(handle), FIONBIO, &on);
#else
    const int flags = ::fcntl(native(handle), F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(native(handle), F_SETFL, flags | O_NONBLOCK);
#endif
}

void setNoDelay(qintptr handle)
{
    int on = 1;
    ::setsockopt(native(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

qint64 receiveSome(qintptr handle, char* data, qint64 length)
{
#ifdef Q_OS_WIN
    const int got = ::recv(native(handle), data, static_cast<int>(std::min<qint64>(length, 1 << 30)), 0);
    if (got == SOCKET_ERROR)
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? -1 : -2;
    return got;
#else
    for (;;) {
        const ssize_t got = ::recv(native(handle), data, static_cast<size_t>(length), 0);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
#endif
}

void shutdownSending(qintptr handle)
{
#ifdef Q_OS_WIN
    ::shutdown(native(handle), SD_SEND);
#else
    ::shutdown(native(handle), SHUT_WR);
#endif
}

qint64 sendSome(qintptr handle, const char* data, qint64 length)
{
#ifdef Q_OS_WIN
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
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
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
    errno = 0;
#endif
}

} // namespace brindock::native
