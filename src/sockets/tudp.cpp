#include "sockets/tudp.h"

#include "sockets/socket_error.h"

#include <QNetworkDatagram>
#include <QTimer>

using brindock::SocketError;

TUdp::TUdp(QHostAddress bindAddress, QObject* parent) : QObject(parent), m_bindAddress(std::move(bindAddress))
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &TUdp::readPending);
}

void TUdp::Open(quint16 port, int /*options*/)
{
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.close();
    m_stopped = false;
    // DontShareAddress: without it Qt sets SO_REUSEADDR, and a second program could bind the same
    // UDP port beside us and take our datagrams.
    if (!m_socket.bind(m_bindAddress, port, QAbstractSocket::DontShareAddress)) {
        const auto error = m_socket.error();
        QString description = m_socket.errorString();
        if (error == QAbstractSocket::AddressInUseError)
            description = QStringLiteral("UDP port %1 is already in use by another program (%2)")
                              .arg(port)
                              .arg(description);
        else
            description = QStringLiteral("Cannot open UDP port %1: %2").arg(port).arg(description);
        throw SocketError(description, brindock::winsockErrorNumber(error, m_socket.errorString()));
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
}

bool TUdp::isOpen() const
{
    return m_socket.state() == QAbstractSocket::BoundState;
}

quint16 TUdp::localPort() const
{
    return m_socket.localPort();
}

int TUdp::Send(const QByteArray& data, const QString& host, quint16 port, int /*count*/, qint16 /*flags*/)
{
    QHostAddress address;
    if (!address.setAddress(host))
        throw SocketError(QStringLiteral("Not an IP address: \"%1\"").arg(host), brindock::wsa::HostNotFound);
    if (!isOpen())
        throw SocketError(QStringLiteral("Cannot send: the UDP endpoint is not open"),
                          10038 /* WSAENOTSOCK */);
    const qint64 sent = m_socket.writeDatagram(data, address, port);
    if (sent < 0) {
        const auto error = m_socket.error();
        throw SocketError(
            QStringLiteral("Cannot send to %1:%2: %3").arg(host).arg(port).arg(m_socket.errorString()),
            brindock::winsockErrorNumber(error, m_socket.errorString()));
    }
    // The send event comes from the loop, after the caller has finished its handler.
    QTimer::singleShot(0, this, &TUdp::OnSend);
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
    std::optional<Datagram> datagram = std::move(m_current);
    m_current.reset();
    if (!datagram && !m_delivering)
        datagram = takeWaiting();
    if (!datagram) {
        data.clear();
        if (sender)
            sender->clear();
        if (senderPort)
            *senderPort = 0;
        return 0;
    }
    data = datagram->data;
    if (sender)
        *sender = datagram->sender;
    if (senderPort)
        *senderPort = datagram->senderPort;
    return static_cast<int>(data.size());
}

void TUdp::readPending()
{
    // One receive event per datagram; whatever the handler leaves is dropped before the next one.
    while (auto datagram = takeWaiting()) {
        if (m_stopped)
            continue;
        m_current = std::move(datagram);
        m_delivering = true;
        emit OnReceive();
        m_delivering = false;
        m_current.reset();
    }
}
