#include "sockets/ttcp.h"

#include "sockets/lingering_stream.h"
#include "sockets/native_socket.h"
#include "sockets/socket_error.h"

#include <QHostAddress>
#include <QHostInfo>
#include <algorithm>

using brindock::SocketError;
namespace native = brindock::native;

namespace
{

QString dottedAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

int winsockNumber(int systemError)
{
    const int number = brindock::winsockErrorFromSystem(systemError);
    return number != 0 ? number : brindock::wsa::Fault;
}

// The ordinary ways a peer ends a connection: told by the state events alone, as an end.
bool isPeerGone(int number)
{
    using namespace brindock::wsa;
    return number == ConnectionReset || number == ConnectionAborted || number == NetworkReset ||
           number == Shutdown || number == NotConnected;
}

} // namespace

TTcp::TTcp(QObject* parent) : QObject(parent)
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &TTcp::connectTimedOut);
}

TTcp::~TTcp()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    m_readNotifier.reset();
    m_writeNotifier.reset();
    native::closeHandle(m_handle);
}

qint64 TTcp::queuedBytes() const
{
    return m_queueSize;
}

int TTcp::lingeringConnections() const
{
    return static_cast<int>(findChildren<LingeringStream*>(Qt::FindDirectChildrenOnly).size());
}

void TTcp::setState(int state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit OnState();
}

void TTcp::setSocket(qintptr handle)
{
    if (m_state != 0) {
        // One link at a time: a second connection is refused, the game in progress goes on.
        native::closeHandle(handle);
        return;
    }
    detach(false);
    m_errorReported = false;
    m_readPaused = false;
    native::setNonBlocking(handle);
    m_address = dottedAddress(native::peerAddress(handle));
    adoptConnected(handle);
    setState(2);
}

void TTcp::Connect(const QString& host, quint16 port, int, int)
{
    if (m_state != 0)
        detach(true);
    m_errorReported = false;
    m_readPaused = false;
    m_address.clear();
    m_port = port;
    m_connectTimer.start(m_connectTimeout);
    setState(1);
    if (m_state != 1)
        return; // the state event closed the link again
    QHostAddress address;
    if (address.setAddress(host)) {
        beginConnect(address);
        return;
    }
    m_lookupId = QHostInfo::lookupHost(host, this, &TTcp::hostLookedUp);
}

void TTcp::hostLookedUp(const QHostInfo& info)
{
    if (info.lookupId() != m_lookupId)
        return;
    m_lookupId = -1;
    if (m_state != 1)
        return;
    const QList<QHostAddress> addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
        failConnect(brindock::wsa::HostNotFound, QStringLiteral("Host not found"));
        return;
    }
    // The first IPv4 address, as a game host is reached; else whatever the name has.
    const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& a) {
        return a.protocol() == QAbstractSocket::IPv4Protocol;
    });
    beginConnect(v4 != addresses.end() ? *v4 : addresses.first());
}

void TTcp::beginConnect(const QHostAddress& address)
{
    const qintptr handle = native::openStreamSocket(address);
    if (handle < 0) {
        const int error = native::lastSystemError();
        failConnect(winsockNumber(error), qt_error_string(error));
        return;
    }
    m_handle = handle;
    const int started = native::startConnect(handle, address, m_port);
    if (started < 0) {
        const int error = native::lastSystemError();
        failConnect(winsockNumber(error), qt_error_string(error));
        return;
    }
    // The socket turns writable once the connection is made or has failed.
    m_writeNotifier = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &TTcp::writable);
    if (started == 0)
        connectionMade();
}

void TTcp::connectionMade()
{
    m_connectTimer.stop();
    const qintptr handle = m_handle;
    m_writeNotifier.reset();
    m_handle = -1;
    m_address = dottedAddress(native::peerAddress(handle));
    adoptConnected(handle);
    setState(2);
}

void TTcp::adoptConnected(qintptr handle)
{
    m_handle = handle;
    m_connected = true;
    m_peerEnded = false;
    m_broken = false;
    native::setNoDelay(handle);
    m_readNotifier = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &TTcp::readable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(handle, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &TTcp::writable);
    updateReading();
}

void TTcp::failConnect(int number, const QString& description)
{
    m_connectTimer.stop();
    detach(false);
    m_errorReported = true;
    emit OnError(number, description);
    setState(0);
}

void TTcp::connectTimedOut()
{
    if (m_state != 1)
        return;
    failConnect(brindock::wsa::TimedOut, QStringLiteral("Connection timed out"));
}

int TTcp::Send(const QByteArray& data, int count, qint16)
{
    if (m_state != 2)
        throw SocketError(QStringLiteral("Cannot send: the link is not connected"),
                          brindock::wsa::NotConnected);
    if (!m_connected || m_broken)
        return 0;
    const qint64 length = std::clamp<qint64>(count, 0, data.size());
    if (length == 0)
        return 0;
    // Straight to the system, not on a later pass of the loop: every pass saved is latency saved.
    qint64 sent = 0;
    if (m_queueSize == 0) {
        sent = native::sendSome(m_handle, data.constData(), length);
        if (sent < 0) {
            // The end is told from the loop, not from inside the handler that sent.
            const int error = native::lastSystemError();
            m_broken = true;
            QTimer::singleShot(0, this, [this, error] {
                if (m_broken)
                    linkFailed(error);
            });
            return 0;
        }
        if (sent == length) {
            emit OnSend();
            return static_cast<int>(length);
        }
    }
    m_queue.push_back(sent == 0 && length == data.size() ? data : data.mid(sent, length - sent));
    m_queueSize += length - sent;
    m_writeNotifier->setEnabled(true);
    if (m_partner && m_queueSize > kQueueHighWater)
        m_partner->setReadPaused(true);
    return static_cast<int>(length);
}

int TTcp::Receive(QByteArray& data)
{
    data = std::exchange(m_received, QByteArray());
    if (m_connected) {
        updateReading();
        // An end the peer made while its last bytes were waiting is told now that they are taken.
        if (m_peerEnded)
            postReceive();
    }
    return static_cast<int>(data.size());
}

void TTcp::Close()
{
    if (m_state == 0 && m_handle < 0 && m_lookupId < 0)
        return;
    m_connectTimer.stop();
    detach(true);
    resumePartner();
    setState(0);
}

void TTcp::readable()
{
    if (!m_connected)
        return;
    const qint64 room = std::min(kReadChunk, kReadBufferSize - m_received.size());
    if (m_readPaused || room <= 0) {
        updateReading();
        return;
    }
    if (!m_readSpace)
        m_readSpace = std::make_unique<char[]>(kReadChunk);
    const qint64 got = native::receiveSome(m_handle, m_readSpace.get(), room);
    if (got == -1)
        return;
    if (got == -2) {
        linkFailed(native::lastSystemError());
        return;
    }
    if (got == 0) {
        m_peerEnded = true;
        updateReading();
        if (m_received.isEmpty())
            endByPeer();
        return;
    }
    m_received.append(m_readSpace.get(), got);
    updateReading();
    emit OnReceive();
}

void TTcp::writable()
{
    if (m_state == 1 && !m_connected) {
        const int error = native::pendingConnectError(m_handle);
        if (error != 0)
            failConnect(winsockNumber(error), qt_error_string(error));
        else
            connectionMade();
        return;
    }
    sendQueued();
}

void TTcp::sendQueued()
{
    while (!m_queue.empty()) {
        const QByteArray& front = m_queue.front();
        const qint64 sent =
            native::sendSome(m_handle, front.constData() + m_queueHead, front.size() - m_queueHead);
        if (sent < 0) {
            linkFailed(native::lastSystemError());
            return;
        }
        if (sent == 0)
            break;
        m_queueHead += sent;
        m_queueSize -= sent;
        if (m_queueHead == front.size()) {
            m_queue.pop_front();
            m_queueHead = 0;
        }
    }
    m_writeNotifier->setEnabled(!m_queue.empty());
    if (m_queueSize <= kQueueLowWater)
        resumePartner();
    emit OnSend();
}

void TTcp::endByPeer()
{
    if (m_state != 2 || !m_connected)
        return;
    setState(3);
    if (m_state != 3)
        return; // the state event closed the link
    // The peer may still read: what is queued for it goes out before the connection is shut.
    detach(true);
    resumePartner();
    setState(0);
}

void TTcp::linkFailed(int systemError)
{
    if (!m_connected)
        return;
    const int number = winsockNumber(systemError);
    detach(false);
    if (!isPeerGone(number) && !m_errorReported) {
        m_errorReported = true;
        emit OnError(number, qt_error_string(systemError));
    }
    resumePartner();
    setState(0);
}

void TTcp::detach(bool linger)
{
    if (m_lookupId >= 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
    }
    m_readNotifier.reset();
    m_writeNotifier.reset();
    if (m_handle >= 0) {
        if (linger && m_connected && !m_broken)
            new LingeringStream(m_handle, std::move(m_queue), m_queueHead, m_peerEnded, kLingerMilliseconds,
                                this);
        else
            native::closeHandle(m_handle);
    }
    m_handle = -1;
    m_connected = false;
    m_peerEnded = false;
    m_broken = false;
    m_received = QByteArray();
    m_queue.clear();
    m_queueHead = m_queueSize = 0;
}

// The system is read only while the bytes can go somewhere: not while paused, not past the read
// buffer, not after the peer's end.
void TTcp::updateReading()
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(m_connected && !m_readPaused && !m_peerEnded &&
                                   m_received.size() < kReadBufferSize);
}

void TTcp::setReadPaused(bool paused)
{
    if (paused == m_readPaused)
        return;
    m_readPaused = paused;
    updateReading();
    if (!paused && m_connected && (!m_received.isEmpty() || m_peerEnded))
        postReceive();
}

void TTcp::resumePartner()
{
    if (m_partner)
        m_partner->setReadPaused(false);
}

void TTcp::postReceive()
{
    if (m_receivePosted)
        return;
    m_receivePosted = true;
    QTimer::singleShot(0, this, [this] {
        m_receivePosted = false;
        if (m_readPaused || !m_connected)
            return;
        if (!m_received.isEmpty())
            emit OnReceive();
        else if (m_peerEnded)
            endByPeer();
    });
}
