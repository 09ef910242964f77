#include "sockets/ttcp.h"

#include "sockets/native_socket.h"
#include "sockets/socket_error.h"

#include <QHostAddress>
#include <QTimer>

using brindock::SocketError;

namespace
{

// How long a closed link may take to hand its last queued bytes to a peer that stopped reading.
constexpr int kLingerMilliseconds = 30000;

int stateNumber(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return 1;
    case QAbstractSocket::ConnectedState:
        return 2;
    case QAbstractSocket::ClosingState:
        return 3;
    default:
        return 0;
    }
}

QString dottedAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

TTcp::TTcp(QObject* parent) : QObject(parent) {}

TTcp::~TTcp()
{
    if (m_socket)
        m_socket->disconnect(this);
}

qint64 TTcp::queuedBytes() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void TTcp::attach(std::unique_ptr<QTcpSocket> socket)
{
    m_socket = std::move(socket);
    m_socket->setReadBufferSize(kReadBufferSize);
    QTcpSocket* s = m_socket.get();
    connect(s, &QTcpSocket::stateChanged, this, &TTcp::updateState);
    connect(s, &QTcpSocket::readyRead, this, &TTcp::handleReadyRead);
    connect(s, &QTcpSocket::bytesWritten, this, &TTcp::handleBytesWritten);
    connect(s, &QTcpSocket::errorOccurred, this, &TTcp::handleError);
    connect(s, &QTcpSocket::connected, this, [this] {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_address = dottedAddress(m_socket->peerAddress());
    });
}

void TTcp::detach()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    if (m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesToWrite() > 0) {
        // The peer still has bytes coming: let the socket finish them on its own, then go.
        QTcpSocket* lingering = m_socket.release();
        lingering->setParent(this);
        connect(lingering, &QTcpSocket::disconnected, lingering, &QObject::deleteLater);
        QTimer::singleShot(kLingerMilliseconds, lingering, [lingering] {
            lingering->abort();
            lingering->deleteLater();
        });
        lingering->disconnectFromHost();
    } else {
        m_socket->abort();
        m_socket.reset();
    }
}

void TTcp::setSocket(qintptr handle)
{
    if (m_state != 0) {
        // One link at a time: a second connection is refused, the game in progress goes on.
        brindock::native::closeHandle(handle);
        return;
    }
    detach();
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->setSocketDescriptor(handle)) {
        const QString description = socket->errorString();
        brindock::native::closeHandle(handle);
        throw SocketError(QStringLiteral("Cannot take over the connection: %1").arg(description),
                          brindock::winsockErrorNumber(socket->error(), description));
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_address = dottedAddress(socket->peerAddress());
    attach(std::move(socket));
    setReadPaused(false);
    updateState();
    if (m_socket && m_socket->bytesAvailable() > 0)
        postReceive();
}

void TTcp::Connect(const QString& host, quint16 port, int, int)
{
    if (m_state != 0)
        detach();
    attach(std::make_unique<QTcpSocket>());
    setReadPaused(false);
    m_address.clear();
    m_socket->connectToHost(host, port);
    updateState();
}

int TTcp::Send(const QByteArray& data, int count, qint16)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        throw SocketError(QStringLiteral("Cannot send: the link is not connected"), 10057 /* WSAENOTCONN */);
    const qint64 length = std::clamp<qint64>(count, 0, data.size());
    if (length == 0)
        return 0;
    if (m_socket->write(data.constData(), length) != length)
        throw SocketError(QStringLiteral("Cannot send: %1").arg(m_socket->errorString()),
                          brindock::winsockErrorNumber(m_socket->error(), m_socket->errorString()));
    // Straight to the system, not on a later pass of the loop: every pass saved is latency saved.
    m_socket->flush();
    if (m_partner && m_socket && m_socket->bytesToWrite() > kQueueHighWater)
        m_partner->setReadPaused(true);
    return static_cast<int>(length);
}

int TTcp::Receive(QByteArray& data)
{
    data.clear();
    if (m_socket)
        data = m_socket->readAll();
    // An end the peer made while its last bytes were waiting is told now that they are taken.
    if (m_socket && m_socket->bytesAvailable() == 0 && stateNumber(m_socket->state()) != m_state)
        QTimer::singleShot(0, this, &TTcp::updateState);
    return static_cast<int>(data.size());
}

void TTcp::Close()
{
    if (m_state == 0 && !m_socket)
        return;
    detach();
    if (m_partner)
        m_partner->setReadPaused(false);
    setState(0);
}

void TTcp::setState(int state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit OnState();
}

void TTcp::updateState()
{
    if (!m_socket) {
        setState(0);
        return;
    }
    const int state = stateNumber(m_socket->state());
    // Bytes that came before the peer ended the link are delivered before the end is reported.
    if (m_state == 2 && state != 2 && m_socket->bytesAvailable() > 0) {
        postReceive();
        return;
    }
    if (state == 0 && m_state != 0) {
        // The link is over: free the socket from the loop, not from inside its own signal.
        QTcpSocket* ended = m_socket.release();
        ended->disconnect(this);
        ended->deleteLater();
        if (m_partner)
            m_partner->setReadPaused(false);
    }
    setState(state);
}

void TTcp::handleReadyRead()
{
    if (!m_readPaused)
        emit OnReceive();
}

void TTcp::handleBytesWritten()
{
    if (m_partner && m_socket && m_socket->bytesToWrite() <= kQueueLowWater)
        m_partner->setReadPaused(false);
    emit OnSend();
}

void TTcp::handleError(QAbstractSocket::SocketError error)
{
    // The peer closing its end is the ordinary end of a link, told by OnState alone.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    const QString description = m_socket ? m_socket->errorString() : QString();
    emit OnError(brindock::winsockErrorNumber(error, description), description);
}

void TTcp::setReadPaused(bool paused)
{
    if (paused == m_readPaused)
        return;
    m_readPaused = paused;
    if (!paused && m_socket && m_socket->bytesAvailable() > 0)
        postReceive();
}

void TTcp::postReceive()
{
    if (m_receivePosted)
        return;
    m_receivePosted = true;
    QTimer::singleShot(0, this, [this] {
        m_receivePosted = false;
        if (m_readPaused || !m_socket)
            return;
        if (m_socket->bytesAvailable() > 0)
            emit OnReceive();
        else
            updateState();
    });
}
