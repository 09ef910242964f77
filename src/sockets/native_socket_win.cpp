/*
 * Gives the same set of socket functions over Winsock, where errors come from WSAGetLastError
 * instead of errno. Lengths are cut to what Winsock's int parameters hold, so callers must go on
 * from the count returned. Two functions answer differently from their Unix twins:
 * resetHiddenByEnd looks for a reset behind an apparent end of stream, and
 * readsNeedPollingAfterShutdown asks for timed reads once sending is shut.
 */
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

// A handle of -1 turns into INVALID_SOCKET here, which is why the closing and duplicating
// functions test for negative handles first.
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

bool prepareStream(qintptr handle)
{
    // Setting non-blocking is allowed while Qt's event registration is on the socket (only going
    // back to blocking is refused), and such a registration makes it non-blocking anyway.
    u_long nonBlocking = 1;
    if (::ioctlsocket(socketOf(handle), FIONBIO, &nonBlocking) != 0)
        return false;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(socketOf(handle)), HANDLE_FLAG_INHERIT, 0);
    // Turns off the gathering of small writes, so a short message goes out without waiting for
    // earlier ones to be acknowledged.
    const BOOL on = TRUE;
    return ::setsockopt(socketOf(handle), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                        sizeof on) == 0;
}

qint64 sendSome(qintptr handle, const char* data, qint64 length)
{
    // Winsock takes an int length, so one call offers at most 1 GiB: with 3 GiB given, 1073741824
    // bytes are offered and the caller sends the rest from the returned count.
    const int chunk = static_cast<int>(std::min<qint64>(length, 1 << 30));
    const int sent = ::send(socketOf(handle), data, chunk, 0);
    if (sent == SOCKET_ERROR)
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    return sent;
}

qint64 receiveSome(qintptr handle, char* into, qint64 capacity)
{
    const int chunk = static_cast<int>(std::min<qint64>(capacity, 1 << 30));
    const int got = ::recv(socketOf(handle), into, chunk, 0);
    // An empty buffer is told apart from a failure here; a plain 0 goes back to the caller as the
    // end of the stream.
    if (got == SOCKET_ERROR)
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? kNothingWaiting : kReceiveFailed;
    return got;
}

int resetHiddenByEnd(qintptr handle)
{
    // A reset connection has no peer any more; one the peer ended in order still has, as long as this
    // side has not ended its sending too.
    sockaddr_storage storage{};
    int length = sizeof storage;
    // The error is read only after getpeername has failed, as a success need not clear an older
    // one. Failures other than WSAENOTCONN count as no hidden reset.
    if (::getpeername(socketOf(handle), reinterpret_cast<sockaddr*>(&storage), &length) != 0 &&
        ::WSAGetLastError() == WSAENOTCONN)
        return WSAECONNRESET;
    return 0;
}

bool isResetError(int systemError)
{
    return systemError == WSAECONNRESET || systemError == WSAECONNABORTED || systemError == WSAENETRESET ||
           systemError == WSAESHUTDOWN;
}

void shutdownSending(qintptr handle)
{
    if (handle >= 0)
        ::shutdown(socketOf(handle), SD_SEND);
}

// With true, StreamConnection tries reads from a timer after its sending side is shut, besides
// watching the read notifier.
bool readsNeedPollingAfterShutdown()
{
    return true;
}

qintptr duplicateHandle(qintptr handle)
{
    if (handle < 0)
        return -1;
    WSAPROTOCOL_INFOW info{};
    // This call only fills in a description of the socket for the named process, here this one;
    // WSASocketW below makes the second handle from it. Both handles share one socket, so closing
    // one leaves the connection up until the other is closed too.
    if (::WSADuplicateSocketW(socketOf(handle), ::GetCurrentProcessId(), &info) != 0)
        return -1;
    const SOCKET spare = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (spare == INVALID_SOCKET)
        return -1;
    return static_cast<qintptr>(spare);
}

void closeHandle(qintptr handle)
{
    if (handle >= 0)
        ::closesocket(socketOf(handle));
}

void closeWithReset(qintptr handle)
{
    if (handle < 0)
        return;
    // Lingering on with zero seconds turns the close into a reset and discards unsent bytes.
    const linger hard{1, 0};
    ::setsockopt(socketOf(handle), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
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
