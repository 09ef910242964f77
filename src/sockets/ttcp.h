#pragma once

#include "sockets/stream_connection.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <memory>

// A TCP link. State: 0 closed, 1 being made, 2 connected, 3 being closed; every change raises
// OnState, also adopting a handle (2) and Close (0). OnReceive comes while bytes wait and Receive
// takes them all.
//
// Qt makes the connection (or TDaemon accepts it); from then on the link reads and writes the
// system's handle itself (brindock::StreamConnection), with a bounded read buffer of its own.
//
// Send never loses a byte: each write goes to the system at once, and what the system does not take
// stays queued here and goes out in order. A link relays for a partner link: when this link's queue
// passes kQueueHighWater, the partner stops raising OnReceive (its bytes wait in its bounded read
// buffer, then in the system, which slows the sender) until the queue drains below kQueueLowWater.
//
// The partner also carries the link's ends. When the peer ends its sending side, its last bytes are
// raised first; then the partner ends its own sending side once what it still has queued is out,
// and the other direction goes on while bytes move. A link reports its end (State 0) when both
// directions are done, or, after one side's end, once nothing waits to be handed on either way and
// nothing has moved for kIdleAfterEndMilliseconds: then both links close, the one whose peer ended
// first (a peer that never ends its side, or a path that died, holds nothing open for ever).
// A peer that resets the connection is told by OnError (10054); the partner then ends its
// connection with a reset too, after what it still has queued. With no partner to carry it, the
// peer's end is the end of the link. Close first delivers what is still queued for the peer, then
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
    // After one side's end: how long the pair stays up with nothing moving and nothing to hand on.
    static constexpr int kIdleAfterEndMilliseconds = 500;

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
    // Puts the first count bytes of data on the stream, in order. Throws when the link is not up. On a
    // broken connection (told by OnError), or once the sending side has ended, the bytes are dropped.
    int Send(const QByteArray& data, int count, qint16 flags);
    // Takes every byte waiting; an empty value when none.
    int Receive(QByteArray& data);
    // Hands every byte waiting on to `to`, in order, as Receive and then to.Send would, and tells
    // how many. Between flow partners on a system that can, a heavy stream goes from socket to
    // socket inside the system without being copied through the program. Throws as Send does (the
    // waiting bytes taken).
    int Forward(TTcp& to);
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

    void startConnection();
    void adopt(qintptr handle, QByteArray early);
    void takeOverConnection();
    void connectingStateChanged(QAbstractSocket::SocketState state);
    void connectFailed(QAbstractSocket::SocketError error);
    void reportConnectError(QAbstractSocket::SocketError error);
    void connectTimedOut();
    void readWaiting();
    brindock::StreamConnection::ReadResult readOnce();
    void failFromLoop(int systemError);
    void forwarded(TTcp& to, qint64 moved);
    void bytesWentOut();
    void deliver();
    void postDelivery();
    void peerEndedSending();
    void endSendingAfterQueue();
    void queuedBytesWent();
    void finishIfDone();
    void watchIdleAfterEnd();
    void closeIfIdleAfterEnd();
    bool holdsBytesToHandOn() const;
    void moved();
    void connectionBroke(int systemError);
    void releaseConnection(bool handOn);
    void endLink(bool handOn);
    void setState(int state);
    void setReadPaused(bool paused);
    void updateReadWatch();
    bool readWanted() const;

    // Reads of at least this much make the link leave the next bytes in the system, for Forward; a
    // forward of less than kLeaveInSystemBelow makes it read them itself again.
    static constexpr qint64 kLeaveInSystemFrom = 64 << 10;
    static constexpr qint64 kLeaveInSystemBelow = 16 << 10;

    std::unique_ptr<QTcpSocket> m_connecting;
    brindock::StreamConnection* m_connection = nullptr;
    QByteArray m_received;
    int m_state = kClosed;
    QString m_address;
    TTcp* m_partner = nullptr;
    bool m_readPaused = false;
    bool m_receiveHeld = false;
    bool m_deliveryPosted = false;
    bool m_errorReported = false;
    // A heavy stream: OnReceive comes with the bytes still in the system (m_waitingInSystem).
    bool m_leaveInSystem = false;
    bool m_waitingInSystem = false;
    // Bytes of this connection that Forward moved inside the system.
    qint64 m_forwardedInSystem = 0;
    // A failure found inside a handler, told from the loop: nothing more is read until then.
    bool m_failurePending = false;
    // The peer has ended its sending side; told (passed on) once its last bytes are taken.
    bool m_peerEnded = false;
    bool m_peerEndTold = false;
    // The partner's peer ended its sending side: this link ends its own once its queue is out.
    bool m_endSendingAfterQueue = false;
    // The partner's peer reset its connection: this link's connection ends with a reset.
    bool m_resetOnClose = false;
    int m_connectTimeout = kConnectTimeoutMilliseconds;
    QTimer m_connectTimer;
    // After one side's end: when bytes last moved on this link (kept only then), and, on the link
    // whose peer ended, the check of the pair.
    bool m_afterEnd = false;
    std::chrono::steady_clock::time_point m_movedAt{};
    QTimer m_idleAfterEnd;
};
