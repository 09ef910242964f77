#include "sockets/ttcp.h"

#include "base/ipv4_address.h"
#include "sockets/hand_on.h"
#include "sockets/native_socket.h"
#include "sockets/socket_error.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTimer>
#include <algorithm>

using brindock::dottedAddress;
using brindock::SocketError;

namespace
{

const QString kLingeringName = QStringLiteral("ttcp-lingering");

int stateNumber(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        return TTcp::kOpening;
    case QAbstractSocket::ConnectedState:
        return TTcp::kConnected;
    case QAbstractSocket::ClosingState:
        return TTcp::kClosing;
    default:
        return TTcp::kClosed;
    }
}

// A connection the program has closed: it hands the peer what is still queued, then ends its sending
// side and waits for the peer's end, throwing away what still comes. Closing at once instead would
// cut the queue, and closing with unread bytes makes the system reset the connection, which can
// destroy bytes the peer has not read yet.
void lingerThenClose(std::unique_ptr<QTcpSocket> owned, QObject* parent)
{
    QTcpSocket* socket = owned.release();
    socket->setObjectName(kLingeringName);
    socket->setParent(parent);
    socket->setReadBufferSize(64 << 10);
    auto finish = [socket] {
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    };
    auto shutWhenFlushed = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            brindock::native::shutdownSending(socket->socketDescriptor());
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, shutWhenFlushed);
    QObject::connect(socket, &QTcpSocket::stateChanged, socket, [finish](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            finish();
    });
    QTimer::singleShot(TTcp::kLingerMilliseconds, socket, finish);
    socket->readAll();
    socket->flush();
    shutWhenFlushed();
}

} // namespace

TTcp::TTcp(QObject* parent) : QObject(parent)
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &TTcp::connectTimedOut);
}

TTcp::~TTcp()
{
    releaseSpareDescriptor(false);
    if (m_socket)
        m_socket->disconnect(this);
}

qint64 TTcp::queuedBytes() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

int TTcp::lingeringConnections() const
{
    return static_cast<int>(findChildren<QTcpSocket*>(kLingeringName, Qt::FindDirectChildrenOnly).size());
}

void TTcp::attach(std::unique_ptr<QTcpSocket> socket)
{
    m_socket = std::move(socket);
    m_errorReported = false;
    m_socket->setReadBufferSize(kReadBufferSize);
    // The game's own connection goes straight to the host, never through a desktop proxy setting.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    QTcpSocket* s = m_socket.get();
    connect(s, &QTcpSocket::stateChanged, this, &TTcp::updateState);
    connect(s, &QTcpSocket::readyRead, this, &TTcp::handleReadyRead);
    connect(s, &QTcpSocket::bytesWritten, this, &TTcp::handleBytesWritten);
    connect(s, &QTcpSocket::errorOccurred, this, &TTcp::handleError);
}

void TTcp::detach()
{
    releaseSpareDescriptor(false);
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        lingerThenClose(std::move(m_socket), this);
    } else {
        // Never deleted on the spot: this may run inside one of the socket's own signals.
        QTcpSocket* ended = m_socket.release();
        ended->abort();
        ended->deleteLater();
    }
}

void TTcp::setSocket(qintptr handle)
{
    if (m_state != kClosed) {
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
    m_receiveHeld = false;
    setReadPaused(false);
    updateState();
    if (m_socket && m_socket->bytesAvailable() > 0)
        postReceive();
}

void TTcp::Connect(const QString& host, quint16 port, int, int)
{
    if (m_state != kClosed)
        detach();
    attach(std::make_unique<QTcpSocket>());
    m_receiveHeld = false;
    setReadPaused(false);
    m_address.clear();
    m_connectTimer.start(m_connectTimeout);
    m_socket->connectToHost(host, port);
    updateState();
}

void TTcp::connectTimedOut()
{
    if (!m_socket || m_state != kOpening)
        return;
    m_errorReported = true;
    emit OnError(brindock::wsa::kTimedOut, QStringLiteral("Connection timed out"));
    detach();
    setState(kClosed);
}

int TTcp::Send(const QByteArray& data, int count, qint16)
{
    if (m_state != kConnected)
        throw SocketError(QStringLiteral("Cannot send: the link is not connected"),
                          brindock::wsa::kNotConnected);
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return 0; // the peer has gone; its end is told once its last bytes are taken
    const qint64 length = std::clamp<qint64>(count, 0, data.size());
    if (length == 0)
        return 0;
    // Straight to the system, not on a later pass of the loop: every pass saved is latency saved.
    // While nothing waits in Qt's queue the bytes go out from here, which spares a copy and two
    // changes of the loop's watch list per message; what the system does not take now, and any
    // failure, takes Qt's road, which queues in order and reports the error.
    qint64 sent = 0;
    if (m_socket->bytesToWrite() == 0)
        sent = std::max<qint64>(
            0, brindock::native::sendSome(m_socket->socketDescriptor(), data.constData(), length));
    if (sent == length) {
        emit OnSend();
        return static_cast<int>(length);
    }
    const qint64 rest = length - sent;
    if (m_socket->write(data.constData() + sent, rest) != rest)
        throw SocketError(QStringLiteral("Cannot send: %1").arg(m_socket->errorString()),
                          brindock::winsockErrorNumber(m_socket->error(), m_socket->errorString()));
    m_socket->flush();
    keepUnsent(sent == 0 ? data : data.mid(sent), rest);
    if (m_partner && m_socket && m_socket->bytesToWrite() > kQueueHighWater)
        m_partner->setReadPaused(true);
    return static_cast<int>(length);
}

int TTcp::Receive(QByteArray& data)
{
    data.clear();
    if (!m_socket)
        return 0;
    data = m_socket->readAll();
    // An end the peer made while its last bytes were waiting is told now that they are taken.
    if (m_socket->bytesAvailable() == 0 && stateNumber(m_socket->state()) != m_state)
        QTimer::singleShot(0, this, &TTcp::updateState);
    return static_cast<int>(data.size());
}

void TTcp::Close()
{
    if (m_state == kClosed && !m_socket)
        return;
    m_connectTimer.stop();
    detach();
    if (m_partner)
        m_partner->setReadPaused(false);
    setState(kClosed);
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
        setState(kClosed);
        return;
    }
    const int state = stateNumber(m_socket->state());
    if (state != kOpening)
        m_connectTimer.stop();
    // Bytes that came before the peer ended the link are delivered before the end is reported.
    if (m_state == kConnected && state != kConnected && m_socket->bytesAvailable() > 0) {
        postReceive();
        return;
    }
    if (state == kConnected && m_address.isEmpty())
        m_address = dottedAddress(m_socket->peerAddress());
    if (state == kConnected && m_state != kConnected) {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        takeSpareDescriptor();
    }
    if (state == kClosed && m_state != kClosed) {
        // A failed connect sets its error before it reports the end: tell the error first.
        if (!m_errorReported)
            reportError(m_socket->error());
        // The peer ended the stream while Qt still held bytes for it: hand them on.
        releaseSpareDescriptor(m_socket->error() == QAbstractSocket::RemoteHostClosedError);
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
    if (!m_readPaused && !m_receiveHeld)
        emit OnReceive();
}

void TTcp::keepUnsent(const QByteArray& data, qint64 length)
{
    if (!m_socket || m_socket->bytesToWrite() == 0) {
        m_unsent.clear();
        m_unsentHead = m_unsentSize = 0;
        return;
    }
    m_unsent.push_back(length == data.size() ? data : data.left(length));
    m_unsentSize += length;
    trimUnsent();
}

// Qt writes what it holds in order, so what it still holds is the tail of what was sent.
void TTcp::trimUnsent()
{
    const qint64 held = m_socket ? m_socket->bytesToWrite() : 0;
    while (m_unsentSize > held) {
        const qint64 drop = m_unsentSize - held;
        const qint64 front = m_unsent.front().size() - m_unsentHead;
        if (drop >= front) {
            m_unsent.pop_front();
            m_unsentHead = 0;
            m_unsentSize -= front;
        } else {
            m_unsentHead += drop;
            m_unsentSize -= drop;
        }
    }
}

void TTcp::takeSpareDescriptor()
{
    if (m_spare < 0 && m_socket && m_socket->socketDescriptor() >= 0)
        m_spare = brindock::native::duplicateHandle(m_socket->socketDescriptor());
}

void TTcp::releaseSpareDescriptor(bool handOnUnsent)
{
    if (m_spare >= 0) {
        if (handOnUnsent && m_unsentSize > 0)
            brindock::handOn(m_spare, std::move(m_unsent), m_unsentHead, kLingerMilliseconds, this);
        else
            brindock::native::closeHandle(m_spare);
        m_spare = -1;
    }
    m_unsent.clear();
    m_unsentHead = m_unsentSize = 0;
}

void TTcp::handleBytesWritten()
{
    if (m_unsentSize > 0)
        trimUnsent();
    if (m_partner && m_socket && m_socket->bytesToWrite() <= kQueueLowWater)
        m_partner->setReadPaused(false);
    emit OnSend();
}

void TTcp::handleError(QAbstractSocket::SocketError error)
{
    if (!m_errorReported)
        reportError(error);
}

void TTcp::reportError(QAbstractSocket::SocketError error)
{
    // The peer closing its end is the ordinary end of a link, told by OnState alone. Qt gives a reset
    // the same error; the connection's own state, seen through the second handle, tells them apart.
    if (error == QAbstractSocket::RemoteHostClosedError && m_spare >= 0 &&
        brindock::native::wasReset(m_spare)) {
        m_errorReported = true;
        emit OnError(brindock::wsa::kConnectionReset, QStringLiteral("The connection was reset by the peer"));
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError)
        return;
    m_errorReported = true;
    const QString description = m_socket ? m_socket->errorString() : QString();
    emit OnError(brindock::winsockErrorNumber(error, description), description);
}

void TTcp::setReceiveHeld(bool held)
{
    if (held == m_receiveHeld)
        return;
    m_receiveHeld = held;
    if (!held && m_socket && m_socket->bytesAvailable() > 0)
        postReceive();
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
        if (m_readPaused || m_receiveHeld || !m_socket)
            return;
        if (m_socket->bytesAvailable() > 0)
            emit OnReceive();
        else
            updateState();
    });
}
