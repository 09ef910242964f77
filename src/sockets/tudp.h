#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>
#include <optional>

// A UDP endpoint. Every datagram that arrives raises one OnReceive, and Receive in that handler takes
// it; a datagram that the handler does not take is discarded once the handler returns. Receive on an
// endpoint that is not raising its event (from another endpoint's handler) takes a datagram waiting
// there. Operations that fail throw brindock::SocketError.
class TUdp : public QObject
{
    Q_OBJECT
public:
    // A flood of datagrams is handled this many per pass of the loop, so timers and the window go on.
    static constexpr int kDatagramsPerPass = 64;

    // bindAddress: the local address Open binds to (every IPv4 address, or loopback only).
    explicit TUdp(QHostAddress bindAddress, QObject* parent = nullptr);

    // Binds the local port, for this endpoint alone: a port another socket holds is refused, and no
    // other program can bind beside it later. An endpoint already open is closed first. The second
    // argument is kept for the callers' sake and not used.
    void Open(quint16 port, int options);
    // Frees the port; on a closed endpoint it does nothing.
    void Close();
    // Stops raising receive events until the next Open: datagrams that come meanwhile, and one not
    // yet taken, are discarded, and Receive gives an empty value. Sending goes on.
    void Stop();
    // Sends data whole as one datagram to host:port; host must be a literal IPv4 or IPv6 address. The
    // last two arguments are kept for the callers' sake. OnSend follows once for each Send, from the
    // loop after the caller's handler has returned.
    int Send(const QByteArray& data, const QString& host, quint16 port, int count, qint16 flags);
    // Takes the datagram of the current receive event, or, outside this endpoint's receive event, one
    // waiting; with nothing to take, data is empty, sender null and the result 0.
    int Receive(QByteArray& data, QHostAddress* sender = nullptr, quint16* senderPort = nullptr);

    bool isOpen() const;
    bool isStopped() const { return m_stopped; }
    quint16 localPort() const;

signals:
    void OnReceive();
    void OnSend();
    void OnError(int Number, const QString& Description);

private:
    struct Datagram {
        QByteArray data;
        QHostAddress sender;
        quint16 senderPort = 0;
    };
    void readPending();
    std::optional<Datagram> takeWaiting();

    QHostAddress m_bindAddress;
    QUdpSocket m_socket;
    std::optional<Datagram> m_current;
    bool m_stopped = false;
    bool m_delivering = false;
};
