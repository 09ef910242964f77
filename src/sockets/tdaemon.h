#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

namespace brindock
{

// A connection the listener has accepted and not yet handed on. It owns the socket handle and
// closes it when dropped, so a connection nobody adopts never lingers.
class AcceptedSocket
{
public:
    AcceptedSocket() = default;
    AcceptedSocket(qintptr handle, QHostAddress peer, quint16 peerPort);
    AcceptedSocket(AcceptedSocket&& other) noexcept;
    AcceptedSocket& operator=(AcceptedSocket&& other) noexcept;
    AcceptedSocket(const AcceptedSocket&) = delete;
    AcceptedSocket& operator=(const AcceptedSocket&) = delete;
    ~AcceptedSocket();

    bool isValid() const { return m_handle >= 0; }
    const QHostAddress& peerAddress() const { return m_peer; }
    quint16 peerPort() const { return m_peerPort; }
    // Gives the handle up to a new owner (TTcp::setSocket).
    qintptr release();
    // Closes the connection at once.
    void close();

private:
    qintptr m_handle = -1;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
};

} // namespace brindock

// A TCP listener. Each connection raises one OnAccept; Accept in that handler takes it, with its
// peer's address. A connection that the handler does not take is closed once the handler returns.
// Operations that fail throw brindock::SocketError; a failure to accept comes by OnError, and the
// listener takes connections again shortly after it.
class TDaemon : public QObject
{
    Q_OBJECT
public:
    static constexpr int kAcceptRetryMilliseconds = 250;

    explicit TDaemon(QHostAddress listenAddress, QObject* parent = nullptr);
    ~TDaemon() override;

    // Listens on the port; a listener already listening on that port goes on listening, one on
    // another port moves. The other two arguments are kept for the callers' sake.
    void Listen(quint16 port, int backlogHint, int options);
    // Stops listening and frees the port; on a closed listener it does nothing.
    void Close();
    // The connection of the current accept event; an invalid one outside the event or once taken.
    brindock::AcceptedSocket Accept();

    bool isListening() const;
    quint16 port() const;

signals:
    void OnAccept();
    void OnError(int Number, const QString& Description);

private:
    class Server;
    void handleIncoming(qintptr handle);
    void handleAcceptError(QAbstractSocket::SocketError error);

    QHostAddress m_listenAddress;
    Server* m_server;
    brindock::AcceptedSocket* m_current = nullptr;
};
