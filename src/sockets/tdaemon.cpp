#include "sockets/tdaemon.h"

#include "sockets/native_socket.h"
#include "sockets/socket_error.h"

using brindock::SocketError;

TAcceptedSocket::TAcceptedSocket(qintptr handle, QHostAddress peer, quint16 peerPort)
    : m_handle(handle), m_peer(std::move(peer)), m_peerPort(peerPort)
{
}

TAcceptedSocket::TAcceptedSocket(TAcceptedSocket&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_peer(std::move(other.m_peer)),
      m_peerPort(other.m_peerPort)
{
}

TAcceptedSocket& TAcceptedSocket::operator=(TAcceptedSocket&& other) noexcept
{
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
        m_peer = std::move(other.m_peer);
        m_peerPort = other.m_peerPort;
    }
    return *this;
}

TAcceptedSocket::~TAcceptedSocket()
{
    close();
}

qintptr TAcceptedSocket::release()
{
    return std::exchange(m_handle, -1);
}

void TAcceptedSocket::close()
{
    brindock::native::closeHandle(std::exchange(m_handle, -1));
}

// Keeps accepted handles as they are, so the program decides who adopts them.
class TDaemon::Server : public QTcpServer
{
public:
    explicit Server(TDaemon* owner) : QTcpServer(owner), m_owner(owner) {}

protected:
    void incomingConnection(qintptr handle) override { m_owner->handleIncoming(handle); }

private:
    TDaemon* m_owner;
};

TDaemon::TDaemon(QHostAddress listenAddress, QObject* parent)
    : QObject(parent), m_listenAddress(std::move(listenAddress)), m_server(new Server(this))
{
    connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        emit OnError(brindock::winsockErrorNumber(error, m_server->errorString()), m_server->errorString());
    });
}

TDaemon::~TDaemon()
{
    for (qintptr handle : m_waiting)
        brindock::native::closeHandle(handle);
}

void TDaemon::Listen(quint16 port, int /*backlogHint*/, int /*options*/)
{
    if (m_server->isListening()) {
        if (m_server->serverPort() == port)
            return;
        m_server->close();
    }
    if (!m_server->listen(m_listenAddress, port)) {
        const auto error = m_server->serverError();
        QString description = m_server->errorString();
        if (error == QAbstractSocket::AddressInUseError)
            description = QStringLiteral("TCP port %1 is already in use by another program (%2)")
                              .arg(port)
                              .arg(description);
        else
            description = QStringLiteral("Cannot listen on TCP port %1: %2").arg(port).arg(description);
        throw SocketError(description, brindock::winsockErrorNumber(error, m_server->errorString()));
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
    return m_server->serverPort();
}

TAcceptedSocket TDaemon::Accept()
{
    if (m_waiting.empty())
        return {};
    const qintptr handle = m_waiting.front();
    m_waiting.pop_front();
    quint16 peerPort = 0;
    QHostAddress peer = brindock::native::peerAddress(handle, &peerPort);
    return TAcceptedSocket(handle, std::move(peer), peerPort);
}

void TDaemon::handleIncoming(qintptr handle)
{
    m_waiting.push_back(handle);
    emit OnAccept();
    // A connection the handler did not take is not left half-open.
    while (!m_waiting.empty()) {
        brindock::native::closeHandle(m_waiting.front());
        m_waiting.pop_front();
    }
}
