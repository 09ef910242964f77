#include "sockets/tudp.h"

#include "sockets/native_socket.h"
#include "sockets/socket_error.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTimer>

using brindock::SocketError;

namespace
{

// Qt's description of a failure, with the system's own words where Qt's are only a kind ("Unable to
// send a message").
QString describe(const QUdpSocket& socket, int systemError)
{
    const QString description = socket.errorString();
    switch (socket.error()) {
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::UnknownSocketError:
    case QAbstractSocket::TemporaryError:
        if (brindock::winsockErrorFromSystem(systemError) != 0)
            return QStringLiteral("%1 (%2)").arg(description, qt_error_string(systemError));
        return description;
    default:
        return description;
    }
}

} // namespace

TUdp::TUdp(QHostAddress bindAddress, QObject* parent) : QObject(parent), m_bindAddress(std::move(bindAddress))
{
    m_socket.setProxy(QNetworkProxy::NoProxy);
    connect(&m_socket, &QUdpSocket::readyRead, this, &TUdp::readPending);
}

void TUdp::Open(quint16 port, int /*options*/)
{
    Close();
    m_stopped = false;
    // DontShareAddress: without it Qt sets SO_REUSEADDR (SO_REUSEPORT for UDP on some systems), and a
    // second program could bind the same UDP port beside us and take our datagrams.
    brindock::native::clearSystemError();
    if (!m_socket.bind(m_bindAddress, port, QAbstractSocket::DontShareAddress)) {
        const int systemError = brindock::native::lastSystemError();
        const auto error = m_socket.error();
        const QString reason = describe(m_socket, systemError);
        const int number = brindock::winsockErrorNumber(error, m_socket.errorString(), systemError);
        const QString message = number == brindock::wsa::kAddressInUse
                                    ? brindock::portInUseMessage(QLatin1String("UDP"), port, reason)
                                    : QStringLiteral("Cannot open UDP port %1: %2").arg(port).arg(reason);
        m_socket.close();
        throw SocketError(message, number);
    }
}

void TUdp::Close()
{
    m_current.reset();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.close();
}

void TUdp::Stop()
{
    m_stopped = true;
    m_current.reset();
}

bool TUdp::isOpen() const
{
    return m_socket.state() == QAbstractSocket::BoundState;
}

quint16 TUdp::localPort() const
{
    return isOpen() ? m_socket.localPort() : 0;
}

int TUdp::Send(const QByteArray& data, const QString& host, quint16 port, int /*count*/, qint16 /*flags*/)
{
    QHostAddress address;
    if (!address.setAddress(host))
        throw SocketError(QStringLiteral("Cannot send to \"%1\": not an IP address").arg(host),
                          brindock::wsa::kHostNotFound);
    if (!isOpen())
        throw SocketError(
            QStringLiteral("Cannot send to %1:%2: the UDP endpoint is not open").arg(host).arg(port),
            brindock::wsa::kNotSocket);
    brindock::native::clearSystemError();
    const qint64 sent = m_socket.writeDatagram(data, address, port);
    if (sent < 0) {
        const int systemError = brindock::native::lastSystemError();
        throw SocketError(
            QStringLiteral("Cannot send to %1:%2: %3")
                .arg(host)
                .arg(port)
                .arg(describe(m_socket, systemError)),
            brindock::winsockErrorNumber(m_socket.error(), m_socket.errorString(), systemError));
    }
    // The send event comes from the loop, after the caller has finished its handler.
    QTimer::singleShot(0, this, [this] { emit OnSend(); });
    return static_cast<int>(sent);
}

std::optional<TUdp::Datagram> TUdp::takeWaiting()
{
    if (!isOpen() || !m_socket.hasPendingDatagrams())
        return std::nullopt;
    const QNetworkDatagram datagram = m_socket.receiveDatagram();
    if (!datagram.isValid())
        return std::nullopt;
    return Datagram{datagram.data(), datagram.senderAddress(), static_cast<quint16>(datagram.senderPort())};
}

int TUdp::Receive(QByteArray& data, QHostAddress* sender, quint16* senderPort)
{
    std::optional<Datagram> datagram = std::exchange(m_current, std::nullopt);
    if (!datagram && !m_delivering && !m_stopped)
        datagram = takeWaiting();
    if (!datagram) {
        data.clear();
        if (sender)
            sender->clear();
        if (senderPort)
            *senderPort = 0;
        return 0;
    }
    data = std::move(datagram->data);
    if (sender)
        *sender = datagram->sender;
    if (senderPort)
        *senderPort = datagram->senderPort;
    return static_cast<int>(data.size());
}

void TUdp::readPending()
{
    // One receive event per datagram; whatever the handler leaves is dropped before the next one. What
    // is left after a batch is reported again by the socket on the next pass of the loop.
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        std::optional<Datagram> datagram = takeWaiting();
        if (!datagram)
            break;
        if (m_stopped)
            continue;
        m_current = std::move(datagram);
        m_delivering = true;
        const auto delivered = qScopeGuard([this] {
            m_delivering = false;
            m_current.reset();
        });
        emit OnReceive();
    }
}
