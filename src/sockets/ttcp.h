#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <memory>

// A TCP link. State: 0 closed, 1 being made, 2 connected, 3 being closed; every change raises
// OnState, also adopting a handle (2) and Close (0). OnReceive comes while bytes wait and Receive
// takes them all.
//
// Send never loses a byte: each write goes to the system at once, and what the system does not take
// stays queued here and goes out in order. A link relays for a partner link: when this link's queue
// passes kQueueHighWater, the partner stops raising OnReceive (its bytes wait in its bounded read
// buffer, then in the system, which slows the sender) until the queue drains below kQueueLowWater.
//
// When the peer ends the link, the bytes it sent before are still raised as OnReceive, and the end
// (State 0) is told once they are taken. A peer may end only its sending side and go on reading; Qt
// then ends the whole connection and drops what it still had queued, so the link keeps its own
// record of those bytes and a second handle of the connection, and hands them to the peer
// itself. Close first delivers what is still queued for the peer, then
// ends the connection in order (the peer sees the end of the stream after the last byte).
class TTcp : public QObject
{
    Q_OBJECT
public:
    // The values of State. Plain integers underneath: the handlers compare State with them.
    enum LinkState : int { kClosed = 0, kOpening = 1, kConnected = 2, kClosing = 3 };

    static constexpr qint64 kQueueHighWater = 1 << 20;
    static constexpr qint64 kQueueLowWater = 256 << 10;
    static constexpr qint64 kReadBufferSize = 256 << 10;
    // How long a closed link may take to hand its last queued bytes to a peer that stopped reading.
    static constexpr int kLingerMilliseconds = 30000;
    // How long Connect waits for the peer before it gives up with "timed out" (the system's own
    // retries would go on for a minute or two; Windows gives up after about 21 seconds).
    static constexpr int kConnectTimeoutMilliseconds = 21000;

    explicit TTcp(QObject* parent = nullptr);
    ~TTcp() override;

    int State() const { return m_state; }
    // The peer's address in dotted form, kept after the link ends.
    QString Address() const { return m_address; }

    // Adopts a connected socket handle (from TDaemon::Accept): the link reaches State 2. A link that is
    // not closed refuses the handle and closes it.
    void setSocket(qintptr handle);
    // Starts a link to host:port (an address or a name, looked up without blocking). The last two
    // arguments are kept for the callers' sake.
    void Connect(const QString& host, quint16 port, int n1, int n2);
    // Puts the first count bytes of data on the stream, in order. Throws when the link is not up. Once
    // the peer has ended a link whose end is not yet told, there is no one to take the bytes: they are
    // dropped.
    int Send(const QByteArray& data, int count, qint16 flags);
    // Takes every byte waiting; an empty value when none.
    int Receive(QByteArray& data);
    // Ends the link (State 0). Bytes still queued for the peer are delivered before the connection
    // is shut. On a closed link it does nothing.
    void Close();

    void setConnectTimeout(int milliseconds) { m_connectTimeout = milliseconds; }
    void setFlowPartner(TTcp* partner) { m_partner = partner; }
    qint64 queuedBytes() const;
    bool readingPaused() const { return m_readPaused; }
    // Stops raising OnReceive while the owner holds what it took and has nowhere to send it yet (the
    // bytes wait in the bounded read buffer, then in the system). Each new connection starts unheld.
    void setReceiveHeld(bool held);
    bool receiveHeld() const { return m_receiveHeld; }
    // Connections closed by the program that are still handing their last bytes to the peer.
    int lingeringConnections() const;

signals:
    void OnState();
    void OnReceive();
    void OnSend();
    void OnError(int Number, const QString& Description);

private:
    friend struct TTcpInspector;

    void attach(std::unique_ptr<QTcpSocket> socket);
    void detach();
    void updateState();
    void setState(int state);
    void handleReadyRead();
    void handleBytesWritten();
    void handleError(QAbstractSocket::SocketError error);
    void reportError(QAbstractSocket::SocketError error);
    void setReadPaused(bool paused);
    void postReceive();
    void connectTimedOut();
    void keepUnsent(const QByteArray& data, qint64 length);
    void trimUnsent();
    void takeSpareDescriptor();
    void releaseSpareDescriptor(bool handOnUnsent);

    std::unique_ptr<QTcpSocket> m_socket;
    int m_state = kClosed;
    QString m_address;
    TTcp* m_partner = nullptr;
    bool m_readPaused = false;
    bool m_receiveHeld = false;
    bool m_receivePosted = false;
    bool m_errorReported = false;
    int m_connectTimeout = kConnectTimeoutMilliseconds;
    QTimer m_connectTimer;
    // The bytes Qt still holds for the peer (the tail of what was sent), and a second handle of
    // the connection that outlives Qt's own.
    std::deque<QByteArray> m_unsent;
    qint64 m_unsentHead = 0;
    qint64 m_unsentSize = 0;
    qintptr m_spare = -1;
};
