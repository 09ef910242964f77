#include "sockets/native_socket.h"

#include <algorithm>
#include <winsock2.h>
#include <ws2tcpip.h>

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace brindock::native
{

namespace
{

SOCKET socketOf(qintptr handle)
{
    return static_cast<SOCKET>(handle);
}

} // namespace

QHostAddress peerAddress(qintptr handle, quint16* port)
{
    sockaddr_storage storage{};
    int length = sizeof storage;
    if (::getpeername(socketOf(handle), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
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
    const int chunk = static_cast<int>(std::min<qint64>(length, 1 << 30));
    const int sent = ::send(socketOf(handle), data, chunk, 0);
    if (sent == SOCKET_ERROR)
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return sent;
}

void shutdownSending(qintptr handle)
{
    if (handle >= 0)
        ::shutdown(socketOf(handle), SD_SEND);
}

qintptr duplicateHandle(qintptr handle)
{
    if (handle < 0)
        return -1;
    WSAPROTOCOL_INFOW info{};
    if (::WSADuplicateSocketW(socketOf(handle), ::GetCurrentProcessId(), &info) != 0)
        return -1;
    const SOCKET spare = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (spare == INVALID_SOCKET)
        return -1;
    // Qt's event registration already makes the socket non-blocking; said again so that no call on
    // this handle can ever wait, whatever state the registration is in.
    u_long nonBlocking = 1;
    ::ioctlsocket(spare, FIONBIO, &nonBlocking);
    return static_cast<qintptr>(spare);
}

bool wasReset(qintptr handle)
{
    // After the peer's orderly end the connection waits for this side's: a read gives the end of the
    // stream, and the connection still has its peer. A reset ends it outright: Windows fails every
    // later read with the reset, and Wine, which tells the reset only once, no longer knows a peer.
    char byte = 0;
    if (::recv(socketOf(handle), &byte, 1, MSG_PEEK) == SOCKET_ERROR) {
        const int error = ::WSAGetLastError();
        if (error == WSAECONNRESET || error == WSAECONNABORTED)
            return true;
    }
    sockaddr_storage storage{};
    int length = sizeof storage;
    return ::getpeername(socketOf(handle), reinterpret_cast<sockaddr*>(&storage), &length) != 0 &&
           ::WSAGetLastError() == WSAENOTCONN;
}

void closeHandle(qintptr handle)
{
    if (handle >= 0)
        ::closesocket(socketOf(handle));
}

int lastSystemError()
{
    return ::WSAGetLastError();
}

void clearSystemError()
{
    ::WSASetLastError(0);
}

} // namespace brindock::native
