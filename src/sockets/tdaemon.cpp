/*
 * Turns incoming TCP connections into AcceptedSocket objects that own their handle until it is
 * released. The nested server passes each raw handle to handleIncoming, which wraps it in a local
 * object, points m_current at it and emits OnAccept; Accept, called during that signal, moves the
 * connection out. Listen reports failure by throwing, while a failed accept goes out through
 * OnError and accepting resumes from a timer.
 */
#include "sockets/tdaemon.h"

#include "sockets/native_socket.h"
#include "sockets/socket_error.h"

#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTimer>
#include <utility>

using brindock::SocketError;

namespace brindock
{

AcceptedSocket::AcceptedSocket(qintptr handle, QHostAddress peer, quint16 peerPort)
    : m_handle(handle), m_peer(std::move(peer)), m_peerPort(peerPort)
{
}

AcceptedSocket::AcceptedSocket(AcceptedSocket&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_peer(std::move(other.m_peer)),
      m_peerPort(other.m_peerPort)
{
}

AcceptedSocket& AcceptedSocket::operator=(AcceptedSocket&& other) noexcept
{
    if (this != &other) {
        // The handle held so far is closed first, or overwriting it would leak it; the self-check
        // keeps a self-move from closing its own connection.
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_peer = std::move(other.m_peer);
        m_peerPort = other.m_peerPort;
    }
    return *this;
}

AcceptedSocket::~AcceptedSocket()
{
    close();
}

qintptr AcceptedSocket::release()
{
    return std::exchange(m_handle, -1);
}

void AcceptedSocket::close()
{
    // The member becomes -1 before the close, so a repeated close or the destructor cannot hit a
    // handle number the system has since reused.
    brindock::native::closeHandle(std::exchange(m_handle, -1));
}

} // namespace brindock

// Keeps accepted handles as they are, so the program decides who adopts them.
class TDaemon::Server : public QTcpServer
{
public:
    explicit Server(TDaemon* owner) : QTcpServer(owner), m_owner(owner) {}

protected:
    // Without the base call, Qt builds no QTcpSocket and its pending-connection queue stays empty.
    void incomingConnection(qintptr handle) override { m_owner->handleIncoming(handle); }

private:
    TDaemon* m_owner;
};

TDaemon::TDaemon(QHostAddress listenAddress, QObject* parent)
    : QObject(parent), m_listenAddress(std::move(listenAddress)), m_server(new Server(this))
{
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::acceptError, this, &TDaemon::handleAcceptError);
}

TDaemon::~TDaemon() = default;

void TDaemon::Listen(quint16 port, int /*backlogHint*/, int /*options*/)
{
    if (m_server->isListening()) {
        // Port 0 never matches a listening port: Listen(0) while on 5000 closes 5000 and lets the
        // system choose another.
        if (m_server->serverPort() == port)
            return;
        // The old port is given up before the new one is tried, so if listen then fails, neither
        // is open.
        m_server->close();
    }
    // Cleared so that a code left by an earlier call is not taken for the cause of this failure.
    brindock::native::clearSystemError();
    if (!m_server->listen(m_listenAddress, port)) {
        const int systemError = brindock::native::lastSystemError();
        const auto error = m_server->serverError();
        const QString reason = m_server->errorString();
        const int number = brindock::winsockErrorNumber(error, reason, systemError);
        const QString message =
            number == brindock::wsa::kAddressInUse
                ? brindock::portInUseMessage(QLatin1String("TCP"), port, reason)
                : QStringLiteral("Cannot listen on TCP port %1: %2").arg(port).arg(reason);
        throw SocketError(message, number);
    }
}

void TDaemon::Close()
{
    if (m_server->isListening())
        m_server->close();
}

bool TDaemon::isListening() const
{
    return m_server->isListening();
}

quint16 TDaemon::port() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

brindock::AcceptedSocket TDaemon::Accept()
{
    if (!m_current)
        return {};
    // m_current still points at the emptied object, so a second Accept in the same event returns
    // an invalid connection.
    return std::move(*m_current);
}

void TDaemon::handleIncoming(qintptr handle)
{
    quint16 peerPort = 0;
    QHostAddress peer = brindock::native::peerAddress(handle, &peerPort);
    // Owned here until the handler takes it; closed on leaving when it did not, so a connection
    // nobody adopts is not left half-open.
    brindock::AcceptedSocket connection(handle, std::move(peer), peerPort);
    brindock::AcceptedSocket* const outer = std::exchange(m_current, &connection);
    // Handlers that run an event loop can nest accepts, so the outer connection becomes current
    // again afterwards. Declared after connection, the guard runs before that object is destroyed.
    const auto restore = qScopeGuard([this, outer] { m_current = outer; });
    emit OnAccept();
}

void TDaemon::handleAcceptError(QAbstractSocket::SocketError error)
{
    const int systemError = brindock::native::lastSystemError();
    const QString description = m_server->errorString();
    emit OnError(brindock::winsockErrorNumber(error, description, systemError), description);
    // Qt stops taking connections after a failed accept (a peer that gave up, no file handles left).
    // A listener that stopped for good would keep the game from joining until Reset: try again soon.
    QTimer::singleShot(kAcceptRetryMilliseconds, this, [this] {
        // The listener may have been closed during the wait.
        if (m_server->isListening())
            m_server->resumeAccepting();
    });
}
