#pragma once

#include "host/stun_message.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace brindock::link
{

// The link's UDP socket itself, on both families where the system has them, driven by the loop and
// never blocking. On Linux it reads many datagrams a system call (recvmmsg, and UDP GRO where the
// kernel has it) into buffers it keeps, and gathers what is sent within one turn of the loop into
// one sendmmsg at the turn's end, the runs of equal-sized datagrams to one address as one UDP GSO
// send each; a send the kernel has no room for waits, in order, until the socket is writable again.
// Elsewhere it is a plain QUdpSocket, a system call a datagram.
class DatagramSocket : public QObject
{
    Q_OBJECT
public:
    using Endpoint = host::stun::Endpoint;
    // A datagram that came in. Its bytes are the socket's own buffer, valid only during the call: a
    // receiver that keeps them copies them.
    using Receiver = std::function<void(const QByteArray& datagram, const Endpoint& from)>;

    struct Counters {
        quint64 sent = 0;           // datagrams the system took
        quint64 sendCalls = 0;      // system calls that sent them
        quint64 sendMessages = 0;   // messages those calls gave (one GSO message holds many)
        quint64 sendFailed = 0;     // datagrams the system refused (no route, too big)
        quint64 queueFull = 0;      // datagrams refused because too many wait already
        quint64 waitedWritable = 0; // times the system had no room and sending waited
        quint64 received = 0;       // datagrams taken in
        quint64 receiveCalls = 0;   // system calls that returned some
        quint64 truncated = 0;      // datagrams larger than a buffer, dropped
    };

    // At most this many datagrams wait to go out; more are refused (send() returns false), as a
    // datagram the system has no room for is lost.
    static constexpr int kMaxQueued = 2048;

    explicit DatagramSocket(Receiver receiver, QObject* parent = nullptr);
    ~DatagramSocket() override;

    // Binds the port (0: any) on every address, IPv6 and IPv4 on one socket where the system has
    // IPv6; false, with error() telling why, when it cannot.
    bool bind(quint16 port);
    quint16 port() const;
    QString error() const;

    // From now on only the datagrams of `to` come in and what is sent goes to it, and an answer from its
    // machine that nothing listens on its port (ICMP "port unreachable") is told by refused(). False, with
    // error() telling why, when the socket is not bound or its family cannot reach the address.
    bool connectTo(const Endpoint& to);

    // Queues a datagram for the end of this turn of the loop; false when it cannot go: an address
    // the socket's family cannot reach, or too many waiting.
    bool send(const QByteArray& datagram, const Endpoint& to);
    // Sends what waits now, as far as the system takes it.
    void flush();

    const Counters& counters() const;

signals:
    // Nothing listens on the connected address's port (connectTo).
    void refused();

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

} // namespace brindock::link
