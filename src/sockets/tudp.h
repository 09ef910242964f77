#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>
#include <optional>

// A UDP endpoint. Every datagram that arrives raises one OnReceive; Receive takes that datagram. A
// datagram that the handler does not take is discarded once the handler returns. Operations that
// fail throw brindock::SocketError.
class TUdp : public QObject
{
    Q_OBJECT
public:
    // bindAddress: the local address Open binds to (every IPv4 address, or loopback only).
    explicit TUdp(QHostAddress bindAddress, QObject* parent = nullptr);

    // Binds the local port. The second argument is kept for the callers' sake and not used.
    void Open(quint16 port, int options);
    // Frees the port; on a closed endpoint it does nothing.
    void Close();
    // Stops raising receive events until the next Open; datagrams that come meanwhile are dropped.
    void Stop();
    // Sends data as one datagram to host:port; host must be a literal IPv4 or IPv6 address.
    // The last two arguments are kept for the callers' sake. Raises OnSend once the datagram is out.
    int Send(const QByteArray& data, const QString& host, quint16 port, int count, qint16 flags);
    // Takes the datagram of the current receive event (or else one waiting); an empty value when
    // there is none.
    int Receive(QByteArray& data, QHostAddress* sender = nullptr, quint16* senderPort = nullptr);

    bool isOpen() const;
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
