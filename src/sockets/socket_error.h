#pragma once

#include "app/error.h"

#include <QAbstractSocket>
#include <QString>

namespace brindock
{

// A socket operation that failed when called. The message is the system's description of the
// failure; number is its Windows Sockets error number.
class SocketError : public Error
{
public:
    SocketError(QString description, int number) : Error(std::move(description)), m_number(number) {}
    int number() const noexcept { return m_number; }

private:
    int m_number;
};

// Windows Sockets numbers of the errors that the program tells apart, and the others it passes on.
namespace wsa
{
inline constexpr int AccessDenied = 10013;        // WSAEACCES
inline constexpr int MessageTooLong = 10040;      // WSAEMSGSIZE
inline constexpr int AddressInUse = 10048;        // WSAEADDRINUSE
inline constexpr int AddressNotAvailable = 10049; // WSAEADDRNOTAVAIL
inline constexpr int NetworkUnreachable = 10051;  // WSAENETUNREACH
inline constexpr int ConnectionReset = 10054;     // WSAECONNRESET
inline constexpr int TimedOut = 10060;            // WSAETIMEDOUT
inline constexpr int ConnectionRefused = 10061;   // WSAECONNREFUSED
inline constexpr int HostUnreachable = 10065;     // WSAEHOSTUNREACH
inline constexpr int HostNotFound = 11001;        // WSAHOST_NOT_FOUND
inline constexpr int NoBufferSpace = 10055;       // WSAENOBUFS
inline constexpr int Fault = 10014;               // WSAEFAULT, for anything without a closer match
} // namespace wsa

// Maps a Qt socket error, with the description Qt gave for it, to its Windows Sockets number.
int winsockErrorNumber(QAbstractSocket::SocketError error, const QString& description);

} // namespace brindock
