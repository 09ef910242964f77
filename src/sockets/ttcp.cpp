#include "sockets/ttcp.h"

#include "base/ipv4_address.h"
#include "sockets/lingering_close.h"
#include "sockets/native_socket.h"
#include "sockets/socket_error.h"
#include "sockets/stream_connection.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <algorithm>

using brindock::dottedAddress;
using brindock::SocketError;
using brindock::StreamConnection;
namespace native = brindock::native;
namespace wsa = brindock::wsa;

TTcp::TTcp(QObject* parent) : QObject(parent)
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &TTcp::connectTimedOut);
    m_idleAfterEnd.setSingleShot(true);
    connect(&m_idleAfterEnd, &QTimer::timeout, this, &TTcp::closeIfIdleAfterEnd);
}

TTcp::~TTcp()
{
    if (m_connecting)
        m_connecting->disconnect(this);
    if (m_connection)
        m_connection->disconnect(this);
}

qint64 TTcp::queuedBytes() const
{
    return m_connection ? m_connection->queued() : 0;
}

int TTcp::lingeringConnections() const
{
    return static_cast<int>(
        findChildren<QObject*>(brindock::kLingeringName, Qt::FindDirectChildrenOnly).size());
}

// A new connection starts with nothing received, nothing ended and nothing held.
void TTcp::startConnection()
{
    m_received.clear();
    m_errorReported = false;
    m_peerEnded = m_peerEndTold = false;
    m_endSendingAfterQueue = false;
    m_resetOnClose = false;
    m_receiveHeld = false;
    m_leaveInSystem = m_waitingInSystem = m_failurePending = false;
    m_forwardedInSystem = 0;
    m_afterEnd = false;
    m_idleAfterEnd.stop();
    setReadPaused(false);
}

void TTcp::setSocket(qintptr handle)
{
    if (m_state != kClosed) {
        // One link at a time: a second connection is refused, the game in progress goes on.
        native::closeHandle(handle);
        return;
    }
    releaseConnection(true);
    if (!native::prepareStream(handle)) {
        const int error = native::lastSystemError();
        native::closeHandle(handle);
        const int number = brindock::winsockErrorFromSystem(error);
        throw SocketError(QStringLiteral("Cannot take over the connection: %1").arg(qt_error_string(error)),
                          number != 0 ? number : wsa::kNotSocket);
    }
    startConnection();
    m_address = dottedAddress(native::peerAddress(handle));
    adopt(handle, {});
}

void TTcp::Connect(const QString& host, quint16 port, int, int)
{
    if (m_state != kClosed || m_connection || m_connecting)
        releaseConnection(true);
    startConnection();
    m_address.clear();
    auto socket = std::make_unique<QTcpSocket>();
    // The game's own connection goes straight to the host, never through a desktop proxy setting.
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(kReadBufferSize);
    connect(socket.get(), &QTcpSocket::stateChanged, this, &TTcp::connectingStateChanged);
    connect(socket.get(), &QTcpSocket::errorOccurred, this, &TTcp::connectFailed);
    // From the loop, not from inside Qt's own signal: taking the handle ends Qt's socket.
    connect(socket.get(), &QTcpSocket::connected, this, &TTcp::takeOverConnection, Qt::QueuedConnection);
    m_connecting = std::move(socket);
    m_connectTimer.start(m_connectTimeout);
    setState(kOpening);
    m_connecting->connectToHost(host, port);
}

// Qt has made the connection: the link takes a handle of it and lets Qt's own go, which leaves the
// connection open, and reads and writes it itself from now on.
void TTcp::takeOverConnection()
{
    if (!m_connecting || m_state != kOpening || m_connecting->state() != QAbstractSocket::ConnectedState)
        return; // closed meanwhile, or its end comes by its state
    m_connectTimer.stop();
    const qintptr handle = native::duplicateHandle(m_connecting->socketDescriptor());
    const int error = native::lastSystemError();
    m_address = dottedAddress(m_connecting->peerAddress());
    // What Qt read on the way is the start of the stream.
    QByteArray early = m_connecting->readAll();
    QTcpSocket* const qtSocket = m_connecting.release();
    qtSocket->disconnect(this);
    qtSocket->abort();
    qtSocket->deleteLater();
    if (handle < 0 || !native::prepareStream(handle)) {
        native::closeHandle(handle);
        const int number = brindock::winsockErrorFromSystem(error);
        m_errorReported = true;
        emit OnError(number != 0 ? number : wsa::kTooManyOpenSockets,
                     QStringLiteral("Cannot take over the connection: %1").arg(qt_error_string(error)));
        setState(kClosed);
        return;
    }
    adopt(handle, std::move(early));
}

void TTcp::adopt(qintptr handle, QByteArray early)
{
    auto* const connection = new StreamConnection(handle, this);
    m_connection = connection;
    connect(connection, &StreamConnection::readable, this, &TTcp::readWaiting);
    connect(connection, &StreamConnection::wrote, this, &TTcp::queuedBytesWent);
    connect(connection, &StreamConnection::failed, this, [this, connection] {
        if (m_connection == connection)
            connectionBroke(connection->error());
    });
    m_received = std::move(early);
    updateReadWatch();
    setState(kConnected);
    if (m_connection != connection)
        return;
    // The partner's peer ended while this link was being made: after what the handlers sent now.
    if (m_endSendingAfterQueue)
        endSendingAfterQueue();
    if (m_connection == connection && !m_received.isEmpty())
        postDelivery();
}

void TTcp::connectingStateChanged(QAbstractSocket::SocketState state)
{
    if (state != QAbstractSocket::UnconnectedState || !m_connecting)
        return;
    // A failed connect sets its error before it reports the end: tell the error first.
    if (!m_errorReported)
        reportConnectError(m_connecting->error());
    m_connectTimer.stop();
    releaseConnection(false);
    if (m_partner)
        m_partner->setReadPaused(false);
    setState(kClosed);
}

void TTcp::connectFailed(QAbstractSocket::SocketError error)
{
    if (!m_errorReported)
        reportConnectError(error);
}

void TTcp::reportConnectError(QAbstractSocket::SocketError error)
{
    // A peer that takes the connection and ends it at once ends the link, told by OnState alone.
    if (error == QAbstractSocket::RemoteHostClosedError || error == QAbstractSocket::UnknownSocketError)
        return;
    m_errorReported = true;
    const QString description = m_connecting ? m_connecting->errorString() : QString();
    emit OnError(brindock::winsockErrorNumber(error, description), description);
}

void TTcp::connectTimedOut()
{
    if (!m_connecting || m_state != kOpening)
        return;
    m_errorReported = true;
    emit OnError(wsa::kTimedOut, QStringLiteral("Connection timed out"));
    releaseConnection(false);
    setState(kClosed);
}

int TTcp::Send(const QByteArray& data, int count, qint16)
{
    if (m_state != kConnected)
        throw SocketError(QStringLiteral("Cannot send: the link is not connected"), wsa::kNotConnected);
    const qint64 length = std::clamp<qint64>(count, 0, data.size());
    if (!m_connection || length == 0)
        return 0;
    // Straight to the system: what it does not take now waits in the connection's queue. A send
    // that fails is told from the loop (OnError), and the bytes have nowhere to go.
    if (!m_connection->send(data, length))
        return static_cast<int>(length);
    bytesWentOut();
    return static_cast<int>(length);
}

// Bytes were put on this link's stream (sent, queued, or waiting in its pipe): OnSend when none wait,
// and the partner held back past the high-water mark.
void TTcp::bytesWentOut()
{
    moved();
    const qint64 queued = m_connection->queued();
    if (queued == 0)
        emit OnSend();
    else if (m_partner && queued > kQueueHighWater)
        m_partner->setReadPaused(true);
}

int TTcp::Receive(QByteArray& data)
{
    // Bytes left in the system for Forward are read now.
    if (m_waitingInSystem && m_received.isEmpty() && m_connection) {
        m_waitingInSystem = false;
        if (readOnce() == StreamConnection::ReadResult::Failed)
            failFromLoop(m_connection->error());
    }
    data = std::move(m_received);
    m_received = QByteArray();
    if (m_connection) {
        updateReadWatch();
        // The peer's end waited behind these bytes: it is passed on now that they are taken.
        if (m_peerEnded && !m_peerEndTold)
            postDelivery();
    }
    return static_cast<int>(data.size());
}

int TTcp::Forward(TTcp& to)
{
    StreamConnection::ForwardResult result = StreamConnection::ForwardResult::Unavailable;
    qint64 moved = 0;
    // To a link that is not up, the bytes are taken and Send throws, as for the handlers' own Send.
    if (to.m_state == kConnected && m_waitingInSystem && m_received.isEmpty() && m_connection &&
        to.m_connection && &to == m_partner && to.m_partner == this) {
        result = to.m_connection->forwardFrom(*m_connection, moved);
        // Where the system cannot, Receive below reads the bytes.
        if (result != StreamConnection::ForwardResult::Unavailable)
            m_waitingInSystem = false;
    }
    switch (result) {
    case StreamConnection::ForwardResult::Unavailable: {
        QByteArray data;
        Receive(data);
        return to.Send(data, static_cast<int>(data.size()), 0);
    }
    case StreamConnection::ForwardResult::Bytes:
        forwarded(to, moved);
        break;
    case StreamConnection::ForwardResult::NothingWaiting:
        break;
    case StreamConnection::ForwardResult::Full:
        // Read again once the partner's peer has taken enough (the partner's queue went out).
        setReadPaused(true);
        break;
    case StreamConnection::ForwardResult::End:
        m_peerEnded = true;
        updateReadWatch();
        break;
    case StreamConnection::ForwardResult::Failed:
        failFromLoop(m_connection->error());
        break;
    }
    return static_cast<int>(moved);
}

// Bytes went from this link's socket to the partner's inside the system.
void TTcp::forwarded(TTcp& to, qint64 moved)
{
    m_forwardedInSystem += moved;
    this->moved();
    if (moved < kLeaveInSystemBelow)
        m_leaveInSystem = false;
    to.bytesWentOut();
    // A full pipe holds no more: read again once the partner's queue drains (as past the mark).
    if (to.m_connection && to.m_connection->forwardRoom() <= 0)
        setReadPaused(true);
}

// A failure found inside a handler (a read for Receive or Forward) ends the link from the loop, as
// one found by the loop's own read would; until then the link reads nothing more.
void TTcp::failFromLoop(int systemError)
{
    m_failurePending = true;
    updateReadWatch();
    StreamConnection* const connection = m_connection;
    QTimer::singleShot(0, this, [this, connection, systemError] {
        if (m_connection == connection && connection)
            connectionBroke(systemError);
    });
}

void TTcp::Close()
{
    if (m_state == kClosed && !m_connection && !m_connecting)
        return;
    m_connectTimer.stop();
    releaseConnection(true);
    if (m_partner)
        m_partner->setReadPaused(false);
    setState(kClosed);
}

// Lets the connection go: handed to a lingering close that delivers its queue and then ends it, or
// (a connection that is over or was never made) closed from the loop.
void TTcp::releaseConnection(bool handOn)
{
    if (m_connecting) {
        QTcpSocket* const socket = m_connecting.release();
        socket->disconnect(this);
        // Never deleted on the spot: this may run inside one of the socket's own signals.
        socket->abort();
        socket->deleteLater();
    }
    m_idleAfterEnd.stop();
    if (StreamConnection* const connection = std::exchange(m_connection, nullptr)) {
        connection->disconnect(this);
        if (handOn) {
            brindock::lingerThenClose(
                connection, m_resetOnClose ? brindock::LingerEnd::Reset : brindock::LingerEnd::Orderly,
                m_peerEnded, kLingerMilliseconds, this);
        } else {
            connection->stopWatching();
            connection->deleteLater();
        }
    }
    m_received.clear();
}

void TTcp::endLink(bool handOn)
{
    releaseConnection(handOn);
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

void TTcp::readWaiting()
{
    StreamConnection* const connection = m_connection;
    for (;;) {
        if (!connection || m_connection != connection || m_failurePending)
            return;
        if (m_leaveInSystem && m_received.isEmpty() && m_partner) {
            // A heavy stream: the handler forwards the bytes (or receives them) from the system.
            m_waitingInSystem = true;
            deliver();
            m_waitingInSystem = false;
            return;
        }
        switch (readOnce()) {
        case StreamConnection::ReadResult::Bytes:
        case StreamConnection::ReadResult::End:
            break;
        case StreamConnection::ReadResult::NothingWaiting:
            return;
        case StreamConnection::ReadResult::Failed:
            connectionBroke(connection->error());
            return;
        }
        deliver();
        // One read a wake-up, but once this side has ended its sending: Wine no longer tells of bytes
        // that wait on such a connection after the first wake-up, so it is read until it has none.
        if (m_connection != connection || !connection->sendingShut() || !readWanted())
            return;
    }
}

// One read into the link's buffer.
StreamConnection::ReadResult TTcp::readOnce()
{
    const qint64 had = m_received.size();
    const auto result = m_connection->readInto(m_received, kReadBufferSize - had);
    switch (result) {
    case StreamConnection::ReadResult::Bytes:
        moved();
        // A read this large says a heavy stream; on a system that can, its next bytes are left there.
        if (m_received.size() - had >= kLeaveInSystemFrom && brindock::KernelPipe::supported())
            m_leaveInSystem = true;
        break;
    case StreamConnection::ReadResult::End:
        m_peerEnded = true;
        updateReadWatch();
        break;
    case StreamConnection::ReadResult::NothingWaiting:
    case StreamConnection::ReadResult::Failed:
        break;
    }
    return result;
}

bool TTcp::readWanted() const
{
    return m_connection && !m_peerEnded && !m_readPaused && !m_receiveHeld && !m_failurePending &&
           m_received.size() < kReadBufferSize;
}

// Raises OnReceive while bytes wait and may be taken; once the peer's last bytes are taken, its end
// is passed on.
void TTcp::deliver()
{
    StreamConnection* const connection = m_connection;
    if (!m_received.isEmpty() || m_waitingInSystem) {
        if (m_readPaused || m_receiveHeld) {
            updateReadWatch();
            return;
        }
        emit OnReceive();
        if (m_connection != connection || !connection)
            return;
        updateReadWatch();
        if (!m_received.isEmpty())
            return;
    }
    if (m_peerEnded && !m_peerEndTold)
        peerEndedSending();
}

void TTcp::postDelivery()
{
    if (m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QTimer::singleShot(0, this, [this] {
        m_deliveryPosted = false;
        StreamConnection* const connection = m_connection;
        if (!connection)
            return;
        deliver();
        // Reading again after a pause: see readWaiting.
        if (m_connection == connection && connection->sendingShut() && readWanted())
            readWaiting();
    });
}

// The peer ended its sending side and every byte it sent before is taken.
void TTcp::peerEndedSending()
{
    m_peerEndTold = true;
    StreamConnection* const connection = m_connection;
    if (m_partner && (m_partner->m_state == kOpening || m_partner->m_state == kConnected)) {
        m_partner->endSendingAfterQueue();
        // The partner's end may have ended this link too (its handlers close it).
        if (m_connection == connection)
            finishIfDone();
        if (m_connection == connection)
            watchIdleAfterEnd();
        return;
    }
    // No link carries the end on: it is the end of this link, its queue still handed to the peer.
    endLink(true);
}

// The partner's peer has ended its sending side: this link ends its own after its queue. A link
// still being made does so once it is connected, after what its handlers send first.
void TTcp::endSendingAfterQueue()
{
    m_endSendingAfterQueue = true;
    if (m_state != kConnected || !m_connection)
        return;
    m_connection->shutdownSendingWhenFlushed();
    finishIfDone();
}

void TTcp::queuedBytesWent()
{
    StreamConnection* const connection = m_connection;
    if (!connection)
        return;
    if (m_partner && connection->queued() <= kQueueLowWater)
        m_partner->setReadPaused(false);
    moved();
    emit OnSend();
    if (m_connection == connection)
        finishIfDone();
}

// Both directions are done (the peer's end taken and passed on, this side's sending ended): the
// connection is over, with nothing left to hand on.
void TTcp::finishIfDone()
{
    if (m_connection && m_peerEndTold && m_connection->sendingShut())
        endLink(false);
}

// This link's peer has ended and its end is on its way through the partner: from now on both links
// note when bytes move, and this one looks whether the other direction still lives.
void TTcp::watchIdleAfterEnd()
{
    const auto now = std::chrono::steady_clock::now();
    m_afterEnd = true;
    m_movedAt = now;
    if (m_partner && !m_partner->m_afterEnd) {
        m_partner->m_afterEnd = true;
        m_partner->m_movedAt = now;
    }
    m_idleAfterEnd.start(kIdleAfterEndMilliseconds);
}

void TTcp::moved()
{
    if (m_afterEnd)
        m_movedAt = std::chrono::steady_clock::now();
}

// Bytes that this link has taken from its peer and not yet handed on, or still has to put on its
// own stream; held bytes may wait in the system.
bool TTcp::holdsBytesToHandOn() const
{
    return !m_received.isEmpty() || m_waitingInSystem || m_receiveHeld ||
           (m_connection && m_connection->queued() > 0);
}

// After this link's peer ended: the pair closes once the end has gone through (the partner's sending
// side is shut), nothing waits to be handed on either way and nothing has moved for the idle time.
// A slow reader's queue is never cut off: it counts as waiting until the system has taken it.
void TTcp::closeIfIdleAfterEnd()
{
    StreamConnection* const connection = m_connection;
    if (!connection || !m_peerEndTold)
        return;
    TTcp* const partner = m_partner;
    const bool partnerUp = partner && partner->m_state != kClosed;
    const bool endThrough = !partnerUp || (partner->m_state == kConnected && partner->m_connection &&
                                           partner->m_connection->sendingShut());
    if (!endThrough || holdsBytesToHandOn() || (partnerUp && partner->holdsBytesToHandOn())) {
        m_idleAfterEnd.start(kIdleAfterEndMilliseconds);
        return;
    }
    const auto movedAt =
        partnerUp && partner->m_afterEnd ? std::max(m_movedAt, partner->m_movedAt) : m_movedAt;
    const auto idle = std::chrono::steady_clock::now() - movedAt;
    const auto limit = std::chrono::milliseconds(kIdleAfterEndMilliseconds);
    if (idle < limit) {
        // The rest of the idle time, rounded up, so that the next look finds it over.
        m_idleAfterEnd.start(
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(limit - idle).count()));
        return;
    }
    StreamConnection* const partnerConnection = partnerUp ? partner->m_connection : nullptr;
    endLink(true);
    // The handlers may have closed the partner already (or made it anew): only the same connection.
    if (partnerConnection && partner->m_connection == partnerConnection)
        partner->Close();
}

void TTcp::connectionBroke(int systemError)
{
    StreamConnection* const connection = m_connection;
    const bool reset = native::isResetError(systemError);
    TTcp* const partner = m_partner;
    // The other link passes the reset on, after what it still has to hand on.
    if (partner && partner->m_state != kClosed)
        partner->m_resetOnClose = true;
    m_errorReported = true;
    if (reset) {
        emit OnError(wsa::kConnectionReset, QStringLiteral("The connection was reset by the peer"));
    } else {
        const int number = brindock::winsockErrorFromSystem(systemError);
        emit OnError(number != 0 ? number : wsa::kNetworkDown, qt_error_string(systemError));
    }
    if (m_connection == connection && connection)
        endLink(false);
    if (partner && partner->m_state != kClosed && partner->m_resetOnClose)
        partner->Close();
}

void TTcp::updateReadWatch()
{
    if (m_connection)
        m_connection->watchReading(readWanted());
}

void TTcp::setReceiveHeld(bool held)
{
    if (held == m_receiveHeld)
        return;
    m_receiveHeld = held;
    updateReadWatch();
    if (!held && m_connection)
        postDelivery();
}

void TTcp::setReadPaused(bool paused)
{
    if (paused == m_readPaused)
        return;
    m_readPaused = paused;
    updateReadWatch();
    if (!paused && m_connection)
        postDelivery();
}
