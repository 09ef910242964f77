/*
 * Turns socket failures into Windows Sockets numbers, whichever platform they happened on. There
 * are two sources: Qt's error kind, refined by its description text where the kind is coarse, and
 * the system's own error number. The three-argument winsockErrorNumber works out both and picks
 * one, preferring the system's number for coarse kinds and Qt's for precise ones. A system number
 * of 0 means "no answer" and leaves the choice to Qt's.
 */
#include "sockets/socket_error.h"

#include <QCoreApplication>
#include <cerrno>

namespace brindock
{

namespace
{

// One row of the lookup table: context and text together form the key for Qt's translation, and
// text alone is the untranslated wording.
struct KnownDescription {
    const char* context;
    const char* text;
    int number;
};

// The descriptions Qt's socket engines give (Qt 6.4, the same on Unix and Windows), with the system
// error each one stands for. Qt shows them through tr(), so they are matched as translated too.
constexpr KnownDescription kKnownDescriptions[] = {
    {"QNativeSocketEngine", "Host unreachable", wsa::kHostUnreachable},
    {"QNativeSocketEngine", "Network unreachable", wsa::kNetworkUnreachable},
    {"QNativeSocketEngine", "Connection timed out", wsa::kTimedOut},
    {"QNativeSocketEngine", "Network operation timed out", wsa::kTimedOut},
    {"QAbstractSocket", "Connection timed out", wsa::kTimedOut},
    {"QAbstractSocket", "Socket operation timed out", wsa::kTimedOut},
    {"QNativeSocketEngine", "Connection refused", wsa::kConnectionRefused},
    {"QAbstractSocket", "Connection refused", wsa::kConnectionRefused},
    {"QNativeSocketEngine", "The remote host closed the connection", wsa::kConnectionReset},
    {"QNativeSocketEngine", "The bound address is already in use", wsa::kAddressInUse},
    {"QNativeSocketEngine", "Another socket is already listening on the same port", wsa::kAddressInUse},
    {"QNativeSocketEngine", "The address is not available", wsa::kAddressNotAvailable},
    {"QNativeSocketEngine", "The address is protected", wsa::kAccessDenied},
    {"QNativeSocketEngine", "Permission denied", wsa::kAccessDenied},
    {"QNativeSocketEngine", "Datagram was too large to send", wsa::kMessageTooLong},
    {"QNativeSocketEngine", "Out of resources", wsa::kNoBufferSpace},
    {"QNativeSocketEngine", "Protocol type not supported", wsa::kProtocolNotSupported},
    {"QNativeSocketEngine", "Attempt to use IPv6 socket on a platform with no IPv6 support",
     wsa::kFamilyNotSupported},
    {"QNativeSocketEngine", "Invalid socket descriptor", wsa::kNotSocket},
    {"QNativeSocketEngine", "Operation on non-socket", wsa::kNotSocket},
    {"QNativeSocketEngine", "Unsupported socket operation", wsa::kOperationNotSupported},
    {"QAbstractSocket", "Operation on socket is not supported", wsa::kOperationNotSupported},
    {"QNativeSocketEngine", "Temporary error", wsa::kWouldBlock},
    {"QAbstractSocket", "Host not found", wsa::kHostNotFound},
};

// Scans the table in order and returns the first row whose text equals the whole description, else
// the caller's fallback. Matching is exact, so a description with added or changed words gets the
// fallback.
int numberFromDescription(const QString& description, int otherwise)
{
    for (const KnownDescription& known : kKnownDescriptions) {
        // The plain text is compared first, which spares the translation lookup on a match and
        // also covers a description made without a translator installed.
        if (description == QLatin1String(known.text) ||
            description == QCoreApplication::translate(known.context, known.text))
            return known.number;
    }
    return otherwise;
}

} // namespace

// Precise kinds map straight to a number and ignore the description. The coarse ones look the
// description up, with a fallback that suits the kind: NetworkError with "Host unreachable" gives
// 10065, but with "Unable to send a message", which is not in the table, it gives 10050.
int winsockErrorNumber(QAbstractSocket::SocketError error, const QString& description)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return wsa::kConnectionRefused;
    // Qt reports an orderly close by the peer with this kind too, so that also comes out as 10054.
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
        return wsa::kConnectionReset;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return wsa::kHostNotFound;
    case QAbstractSocket::SocketAccessError:
        return wsa::kAccessDenied;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return wsa::kTimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return wsa::kMessageTooLong;
    case QAbstractSocket::AddressInUseError:
        return wsa::kAddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return wsa::kAddressNotAvailable;
    case QAbstractSocket::UnfinishedSocketOperationError:
        return wsa::kInProgress;
    case QAbstractSocket::TemporaryError:
        return wsa::kWouldBlock;
    case QAbstractSocket::OperationError:
        return wsa::kInvalidArgument;
    // Exhaustion without a known description counts as lack of buffer space, 10055.
    case QAbstractSocket::SocketResourceError:
        return numberFromDescription(description, wsa::kNoBufferSpace);
    case QAbstractSocket::UnsupportedSocketOperationError:
        return numberFromDescription(description, wsa::kOperationNotSupported);
    case QAbstractSocket::NetworkError:
        // Host and network unreachable, timed out and a few more come as NetworkError; a send or read
        // that failed for a reason Qt does not name ("Unable to send a message") stays a network error.
        return numberFromDescription(description, wsa::kNetworkDown);
    // Kinds not listed above still get a try at the table: "Invalid socket descriptor" gives
    // 10038, and an unknown text gives 10014.
    default:
        return numberFromDescription(description, wsa::kFault);
    }
}

int winsockErrorFromSystem(int systemError)
{
#ifdef Q_OS_WIN
    // WSAGetLastError() numbers are the Windows Sockets numbers themselves.
    return systemError >= 10000 && systemError < 12000 ? systemError : 0;
#else
    // Cases go by name because errno values differ between systems: on Linux ETIMEDOUT is 110 and
    // becomes 10060.
    switch (systemError) {
    case EINTR:
        return wsa::kInterrupted;
    case EBADF:
        return wsa::kBadHandle;
    // Windows Sockets has no separate number for EPERM, so both refusals become 10013.
    case EACCES:
    case EPERM:
        return wsa::kAccessDenied;
    case EFAULT:
        return wsa::kFault;
    case EINVAL:
        return wsa::kInvalidArgument;
    case EMFILE:
    case ENFILE:
        return wsa::kTooManyOpenSockets;
#if EWOULDBLOCK != EAGAIN
    // Compiled in only where the two values differ; where they are equal, a second label with the
    // same value would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return wsa::kWouldBlock;
    case EINPROGRESS:
        return wsa::kInProgress;
    case EALREADY:
        return wsa::kAlready;
    case ENOTSOCK:
        return wsa::kNotSocket;
    case EDESTADDRREQ:
        return wsa::kDestinationRequired;
    case EMSGSIZE:
        return wsa::kMessageTooLong;
    case EPROTOTYPE:
        return wsa::kWrongProtocolType;
    case ENOPROTOOPT:
        return wsa::kBadProtocolOption;
    case EPROTONOSUPPORT:
        return wsa::kProtocolNotSupported;
    case ESOCKTNOSUPPORT:
        return wsa::kSocketTypeNotSupported;
#if EOPNOTSUPP != ENOTSUP
    // Guarded for the same reason as EWOULDBLOCK: on Linux both names have one value.
    case ENOTSUP:
#endif
    case EOPNOTSUPP:
        return wsa::kOperationNotSupported;
    case EPFNOSUPPORT:
        return wsa::kProtocolFamilyNotSupported;
    case EAFNOSUPPORT:
        return wsa::kFamilyNotSupported;
    case EADDRINUSE:
        return wsa::kAddressInUse;
    case EADDRNOTAVAIL:
        return wsa::kAddressNotAvailable;
    case ENETDOWN:
        return wsa::kNetworkDown;
    case ENETUNREACH:
        return wsa::kNetworkUnreachable;
    case ENETRESET:
        return wsa::kNetworkReset;
    case ECONNABORTED:
        return wsa::kConnectionAborted;
    case ECONNRESET:
    // Writing to a connection the peer has closed gives EPIPE, which has no Windows Sockets number
    // of its own, so it is told as a reset.
    case EPIPE:
        return wsa::kConnectionReset;
    case ENOBUFS:
    case ENOMEM:
        return wsa::kNoBufferSpace;
    case EISCONN:
        return wsa::kAlreadyConnected;
    case ENOTCONN:
        return wsa::kNotConnected;
    case ESHUTDOWN:
        return wsa::kShutdown;
    case ETIMEDOUT:
        return wsa::kTimedOut;
    case ECONNREFUSED:
        return wsa::kConnectionRefused;
    case EHOSTDOWN:
        return wsa::kHostDown;
    case EHOSTUNREACH:
        return wsa::kHostUnreachable;
    // Covers 0, meaning no error was set, as well as numbers without a counterpart; the caller
    // then falls back to Qt's error.
    default:
        return 0;
    }
#endif
}

// The system number must belong to the call that just failed, since an older one would be taken as
// its cause. For a NetworkError "Unable to send a message" with EPIPE, Qt's side gives 10050 and
// the system's 10054, and 10054 is returned.
int winsockErrorNumber(QAbstractSocket::SocketError error, const QString& description, int systemError)
{
    const int fromQt = winsockErrorNumber(error, description);
    const int fromSystem = winsockErrorFromSystem(systemError);
    if (fromSystem == 0)
        return fromQt;
    // The four kinds listed cover many causes, so the system's number says more. Other kinds
    // already name the cause: ConnectionRefusedError stays 10061 even if the system number is
    // EAGAIN, which would give 10035.
    switch (error) {
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::UnknownSocketError:
        return fromSystem;
    default:
        return fromQt;
    }
}

// The reason is filled in last, so a percent sign followed by a digit inside it is not taken for a
// place marker. UDP and 5000 give "UDP port 5000 is already in use by another program", then the
// reason in brackets.
QString portInUseMessage(QLatin1String protocol, quint16 port, const QString& reason)
{
    return QStringLiteral("%1 port %2 is already in use by another program (%3)")
        .arg(protocol)
        .arg(port)
        .arg(reason);
}

} // namespace brindock
