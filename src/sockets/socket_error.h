#pragma once

#include "base/error.h"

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

// Windows Sockets error numbers. Link errors are told to the handlers in these numbers on every
// platform, so a handler that tells "host unreachable" (10065) from "timed out" (10060) works the same
// on Linux as on Windows.
namespace wsa
{
inline constexpr int Interrupted = 10004;            // WSAEINTR
inline constexpr int BadHandle = 10009;              // WSAEBADF
inline constexpr int AccessDenied = 10013;           // WSAEACCES
inline constexpr int Fault = 10014;                  // WSAEFAULT, also for a failure no closer number tells
inline constexpr int InvalidArgument = 10022;        // WSAEINVAL
inline constexpr int TooManyOpenSockets = 10024;     // WSAEMFILE
inline constexpr int WouldBlock = 10035;             // WSAEWOULDBLOCK
inline constexpr int InProgress = 10036;             // WSAEINPROGRESS
inline constexpr int Already = 10037;                // WSAEALREADY
inline constexpr int NotSocket = 10038;              // WSAENOTSOCK
inline constexpr int DestinationRequired = 10039;    // WSAEDESTADDRREQ
inline constexpr int MessageTooLong = 10040;         // WSAEMSGSIZE
inline constexpr int WrongProtocolType = 10041;      // WSAEPROTOTYPE
inline constexpr int BadProtocolOption = 10042;      // WSAENOPROTOOPT
inline constexpr int ProtocolNotSupported = 10043;   // WSAEPROTONOSUPPORT
inline constexpr int SocketTypeNotSupported = 10044; // WSAESOCKTNOSUPPORT
inline constexpr int OperationNotSupported = 10045;  // WSAEOPNOTSUPP
inline constexpr int ProtocolFamilyNotSupported = 10046; // WSAEPFNOSUPPORT
inline constexpr int FamilyNotSupported = 10047;         // WSAEAFNOSUPPORT
inline constexpr int AddressInUse = 10048;               // WSAEADDRINUSE
inline constexpr int AddressNotAvailable = 10049;        // WSAEADDRNOTAVAIL
inline constexpr int NetworkDown = 10050;                // WSAENETDOWN
inline constexpr int NetworkUnreachable = 10051;         // WSAENETUNREACH
inline constexpr int NetworkReset = 10052;               // WSAENETRESET
inline constexpr int ConnectionAborted = 10053;          // WSAECONNABORTED
inline constexpr int ConnectionReset = 10054;            // WSAECONNRESET
inline constexpr int NoBufferSpace = 10055;              // WSAENOBUFS
inline constexpr int AlreadyConnected = 10056;           // WSAEISCONN
inline constexpr int NotConnected = 10057;               // WSAENOTCONN
inline constexpr int Shutdown = 10058;                   // WSAESHUTDOWN
inline constexpr int TimedOut = 10060;                   // WSAETIMEDOUT
inline constexpr int ConnectionRefused = 10061;          // WSAECONNREFUSED
inline constexpr int HostDown = 10064;                   // WSAEHOSTDOWN
inline constexpr int HostUnreachable = 10065;            // WSAEHOSTUNREACH
inline constexpr int HostNotFound = 11001;               // WSAHOST_NOT_FOUND
inline constexpr int TryAgain = 11002;                   // WSATRY_AGAIN
} // namespace wsa

// Maps a Qt socket error, with the description Qt gave for it, to its Windows Sockets number. Qt
// folds several system errors into NetworkError and a few other kinds; for those the description,
// which Qt takes from a fixed table, tells the system error apart.
int winsockErrorNumber(QAbstractSocket::SocketError error, const QString& description);

// Maps a system error number (errno; on Windows already a Windows Sockets number) to its Windows
// Sockets number; 0 when it is no socket error.
int winsockErrorFromSystem(int systemError);

// The number for a failure of a call that has just returned: the system's own error where Qt gave
// only a coarse kind (NetworkError for "Unable to send a message", SocketResourceError for every
// kind of exhaustion), else the one Qt's error tells.
int winsockErrorNumber(QAbstractSocket::SocketError error, const QString& description, int systemError);

// The message for a port another program holds, the same for the UDP endpoint and the TCP listener;
// protocol is "UDP" or "TCP", reason the system's description.
QString portInUseMessage(QLatin1String protocol, quint16 port, const QString& reason);

} // namespace brindock
