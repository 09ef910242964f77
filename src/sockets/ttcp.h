#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <memory>

// A TCP link. State: 0 closed, 1 being made, 2 connected, 3 being closed; every change raises
// OnState. OnReceive comes while bytes wait and Receive takes them all.
//
// Send never loses a byte: what the system does not take at once stays queued here and goes out in
// order. A link relays for a partner link: when this link's queue passes kQueueHighWater, the
// partner stops raising OnReceive (its bytes wait in its bounded read buffer, then in the system,
// which slows the sender) until the queue drains below kQueueLowWater.
class TTcp : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kQueueHighWater = 1 << 20;
    static constexpr qint64 kQueueLowWater = 256 << 10;
    static constexpr qint64 kReadBufferSize = 256 << 10;

    explicit TTcp(QObject* parent = nullptr);
    ~TTcp() override;

    int State() const { return m_state; }
    // The peer's address in dotted form, kept after the link ends.
    QString Address() const { return m_address; }

    // Adopts a connected socket handle (from TDaemon::Accept): the link reaches State 2.
    void setSocket(qintptr handle);
    // Starts a link to host:port (an address or a name, looked up without blocking). The last two
    // arguments are kept for the callers' sake.
    void Connect(const QString& host, quint16 port, int n1, int n2);
    // Puts the first count bytes of data on the stream, in order. Throws when the link is not up.
    int Send(const QByteArray& data, int count, qint16 flags);
    // Takes every byte waiting; an empty value when none.
    int Receive(QByteArray& data);
    // Ends the link (State 0). Bytes still queued for the peer are delivered before the connection
    // is shut. On a closed link it does nothing.
    void Close();

    void setFlowPartner(TTcp* partner) { m_partner = partner; }
    qint64 queuedBytes() const;
    bool readingPaused() const { return m_readPaused; }

signals:
    void OnState();
    void OnReceive();
    void OnSend();
    void OnError(int Number, const QString& Description);

private:
    void attach(std::unique_ptr<QTcpSocket> socket);
    void detach();
    void updateState();
    void setState(int state);
    void handleReadyRead();
    void handleBytesWritten();
    void handleError(QAbstractSocket::SocketError error);
    void setReadPaused(bool paused);
    void postReceive();

    std::unique_ptr<QTcpSocket> m_socket;
    int m_state = 0;
    QString m_address;
    TTcp* m_partner = nullptr;
    bool m_readPaused = false;
    bool m_receivePosted = false;
};
