#include "sockets/socket_error.h"

#include <QCoreApplication>
#include <cerrno>

namespace brindock
{

namespace
{

struct KnownDescription {
    const char* context;
    const char* text;
    int number;
};

// The descriptions Qt's socket engines give (Qt 6.4, the same on Unix and Windows), with the system
// error each one stands for. Qt shows them through tr(), so they are matched as translated too.
constexpr KnownDescription kKnownDescriptions[] = {
    {"QNativeSocketEngine", "Host unreachable", wsa::HostUnreachable},
    {"QNativeSocketEngine", "Network unreachable", wsa::NetworkUnreachable},
    {"QNativeSocketEngine", "Connection timed out", wsa::TimedOut},
    {"QNativeSocketEngine", "Network operation timed out", wsa::TimedOut},
    {"QAbstractSocket", "Connection timed out", wsa::TimedOut},
    {"QAbstractSocket", "Socket operation timed out", wsa::TimedOut},
    {"QNativeSocketEngine", "Connection refused", wsa::ConnectionRefused},
    {"QAbstractSocket", "Connection refused", wsa::ConnectionRefused},
    {"QNativeSocketEngine", "The remote host closed the connection", wsa::ConnectionReset},
    {"QNativeSocketEngine", "The bound address is already in use", wsa::AddressInUse},
    {"QNativeSocketEngine", "Another socket is already listening on the same port", wsa::AddressInUse},
    {"QNativeSocketEngine", "The address is not available", wsa::AddressNotAvailable},
    {"QNativeSocketEngine", "The address is protected", wsa::AccessDenied},
    {"QNativeSocketEngine", "Permission denied", wsa::AccessDenied},
    {"QNativeSocketEngine", "Datagram was too large to send", wsa::MessageTooLong},
    {"QNativeSocketEngine", "Out of resources", wsa::NoBufferSpace},
    {"QNativeSocketEngine", "Protocol type not supported", wsa::ProtocolNotSupported},
    {"QNativeSocketEngine", "Attempt to use IPv6 socket on a platform with no IPv6 support",
     wsa::FamilyNotSupported},
    {"QNativeSocketEngine", "Invalid socket descriptor", wsa::NotSocket},
    {"QNativeSocketEngine", "Operation on non-socket", wsa::NotSocket},
    {"QNativeSocketEngine", "Unsupported socket operation", wsa::OperationNotSupported},
    {"QAbstractSocket", "Operation on socket is not supported", wsa::OperationNotSupported},
    {"QNativeSocketEngine", "Temporary error", wsa::WouldBlock},
    {"QAbstractSocket", "Host not found", wsa::HostNotFound},
};

int numberFromDescription(const QString& description, int otherwise)
{
    for (const KnownDescription& known : kKnownDescriptions) {
        if (description == QLatin1String(known.text) ||
            description == QCoreApplication::translate(known.context, known.text))
            return known.number;
    }
    return otherwise;
}

} // namespace

int winsockErrorNumber(QAbstractSocket::SocketError error, const QString& description)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionRefusedError:
        return wsa::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::ProxyConnectionClosedError:
        return wsa::ConnectionReset;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::ProxyNotFoundError:
        return wsa::HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return wsa::AccessDenied;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return wsa::TimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return wsa::MessageTooLong;
    case QAbstractSocket::AddressInUseError:
        return wsa::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return wsa::AddressNotAvailable;
    case QAbstractSocket::UnfinishedSocketOperationError:
        return wsa::InProgress;
    case QAbstractSocket::TemporaryError:
        return wsa::WouldBlock;
    case QAbstractSocket::OperationError:
        return wsa::InvalidArgument;
    case QAbstractSocket::SocketResourceError:
        return numberFromDescription(description, wsa::NoBufferSpace);
    case QAbstractSocket::UnsupportedSocketOperationError:
        return numberFromDescription(description, wsa::OperationNotSupported);
    case QAbstractSocket::NetworkError:
        // Host and network unreachable, timed out and a few more come as NetworkError; a send or read
        // that failed for a reason Qt does not name ("Unable to send a message") stays a network error.
        return numberFromDescription(description, wsa::NetworkDown);
    default:
        return numberFromDescription(description, wsa::Fault);
    }
}

int winsockErrorFromSystem(int systemError)
{
#ifdef Q_OS_WIN
    // WSAGetLastError() numbers are the Windows Sockets numbers themselves.
    return systemError >= 10000 && systemError < 12000 ? systemError : 0;
#else
    switch (systemError) {
    case EINTR:
        return wsa::Interrupted;
    case EBADF:
        return wsa::BadHandle;
    case EACCES:
    case EPERM:
        return wsa::AccessDenied;
    case EFAULT:
        return wsa::Fault;
    case EINVAL:
        return wsa::InvalidArgument;
    case EMFILE:
    case ENFILE:
        return wsa::TooManyOpenSockets;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return wsa::WouldBlock;
    case EINPROGRESS:
        return wsa::InProgress;
    case EALREADY:
        return wsa::Already;
    case ENOTSOCK:
        return wsa::NotSocket;
    case EDESTADDRREQ:
        return wsa::DestinationRequired;
    case EMSGSIZE:
        return wsa::MessageTooLong;
    case EPROTOTYPE:
        return wsa::WrongProtocolType;
    case ENOPROTOOPT:
        return wsa::BadProtocolOption;
    case EPROTONOSUPPORT:
        return wsa::ProtocolNotSupported;
    case ESOCKTNOSUPPORT:
        return wsa::SocketTypeNotSupported;
#if EOPNOTSUPP != ENOTSUP
    case ENOTSUP:
#endif
    case EOPNOTSUPP:
        return wsa::OperationNotSupported;
    case EPFNOSUPPORT:
        return wsa::ProtocolFamilyNotSupported;
    case EAFNOSUPPORT:
        return wsa::FamilyNotSupported;
    case EADDRINUSE:
        return wsa::AddressInUse;
    case EADDRNOTAVAIL:
        return wsa::AddressNotAvailable;
    case ENETDOWN:
        return wsa::NetworkDown;
    case ENETUNREACH:
        return wsa::NetworkUnreachable;
    case ENETRESET:
        return wsa::NetworkReset;
    case ECONNABORTED:
        return wsa::ConnectionAborted;
    case ECONNRESET:
    case EPIPE:
        return wsa::ConnectionReset;
    case ENOBUFS:
    case ENOMEM:
        return wsa::NoBufferSpace;
    case EISCONN:
        return wsa::AlreadyConnected;
    case ENOTCONN:
        return wsa::NotConnected;
    case ESHUTDOWN:
        return wsa::Shutdown;
    case ETIMEDOUT:
        return wsa::TimedOut;
    case ECONNREFUSED:
        return wsa::ConnectionRefused;
    case EHOSTDOWN:
        return wsa::HostDown;
    case EHOSTUNREACH:
        return wsa::HostUnreachable;
    default:
        return 0;
    }
#endif
}

int winsockErrorNumber(QAbstractSocket::SocketError error, const QString& description, int systemError)
{
    const int fromQt = winsockErrorNumber(error, description);
    const int fromSystem = winsockErrorFromSystem(systemError);
    if (fromSystem == 0)
        return fromQt;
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

QString portInUseMessage(QLatin1String protocol, quint16 port, const QString& reason)
{
    return QStringLiteral("%1 port %2 is already in use by another program (%3)")
        .arg(protocol)
        .arg(port)
        .arg(reason);
}

} // namespace brindock
