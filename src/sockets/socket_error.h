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
inline constexpr int kInterrupted = 10004;            // WSAEINTR
inline constexpr int kBadHandle = 10009;              // WSAEBADF
inline constexpr int kAccessDenied = 10013;           // WSAEACCES
inline constexpr int kFault = 10014;                  // WSAEFAULT, also for a failure no closer number tells
inline constexpr int kInvalidArgument = 10022;        // WSAEINVAL
inline constexpr int kTooManyOpenSockets = 10024;     // WSAEMFILE
inline constexpr int kWouldBlock = 10035;             // WSAEWOULDBLOCK
inline constexpr int kInProgress = 10036;             // WSAEINPROGRESS
inline constexpr int kAlready = 10037;                // WSAEALREADY
inline constexpr int kNotSocket = 10038;              // WSAENOTSOCK
inline constexpr int kDestinationRequired = 10039;    // WSAEDESTADDRREQ
inline constexpr int kMessageTooLong = 10040;         // WSAEMSGSIZE
inline constexpr int kWrongProtocolType = 10041;      // WSAEPROTOTYPE
inline constexpr int kBadProtocolOption = 10042;      // WSAENOPROTOOPT
inline constexpr int kProtocolNotSupported = 10043;   // WSAEPROTONOSUPPORT
inline constexpr int kSocketTypeNotSupported = 10044; // WSAESOCKTNOSUPPORT
inline constexpr int kOperationNotSupported = 10045;  // WSAEOPNOTSUPP
inline constexpr int kProtocolFamilyNotSupported = 10046; // WSAEPFNOSUPPORT
inline constexpr int kFamilyNotSupported = 10047;         // WSAEAFNOSUPPORT
inline constexpr int kAddressInUse = 10048;               // WSAEADDRINUSE
inline constexpr int kAddressNotAvailable = 10049;        // WSAEADDRNOTAVAIL
inline constexpr int kNetworkDown = 10050;                // WSAENETDOWN
inline constexpr int kNetworkUnreachable = 10051;         // WSAENETUNREACH
inline constexpr int kNetworkReset = 10052;               // WSAENETRESET
inline constexpr int kConnectionAborted = 10053;          // WSAECONNABORTED
inline constexpr int kConnectionReset = 10054;            // WSAECONNRESET
inline constexpr int kNoBufferSpace = 10055;              // WSAENOBUFS
inline constexpr int kAlreadyConnected = 10056;           // WSAEISCONN
inline constexpr int kNotConnected = 10057;               // WSAENOTCONN
inline constexpr int kShutdown = 10058;                   // WSAESHUTDOWN
inline constexpr int kTimedOut = 10060;                   // WSAETIMEDOUT
inline constexpr int kConnectionRefused = 10061;          // WSAECONNREFUSED
inline constexpr int kHostDown = 10064;                   // WSAEHOSTDOWN
inline constexpr int kHostUnreachable = 10065;            // WSAEHOSTUNREACH
inline constexpr int kHostNotFound = 11001;               // WSAHOST_NOT_FOUND
inline constexpr int kTryAgain = 11002;                   // WSATRY_AGAIN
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
