#include "sockets/socket_error.h"

namespace brindock
{

int winsockErrorNumber(QAbstractSocket::SocketError error, const QString& description)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return wsa::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return wsa::ConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return wsa::HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return wsa::AccessDenied;
    case QAbstractSocket::SocketResourceError:
        return wsa::NoBufferSpace;
    case QAbstractSocket::SocketTimeoutError:
        return wsa::TimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return wsa::MessageTooLong;
    case QAbstractSocket::AddressInUseError:
        return wsa::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return wsa::AddressNotAvailable;
    case QAbstractSocket::NetworkError:
        // Qt folds several system errors into NetworkError; its description tells them apart.
        if (description.contains(QLatin1String("Host unreachable"), Qt::CaseInsensitive))
            return wsa::HostUnreachable;
        if (description.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
            return wsa::TimedOut;
        if (description.contains(QLatin1String("Network unreachable"), Qt::CaseInsensitive))
            return wsa::NetworkUnreachable;
        return wsa::Fault;
    default:
        return wsa::Fault;
    }
}

} // namespace brindock
