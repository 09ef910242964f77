// The link's UDP socket where no batched calls are used (Windows): a QUdpSocket, a system call a
// datagram each way.
#include "base/dispatch.h"
#include "link/datagram_socket.h"
#include "link/link_socket.h"

#include <QNetworkDatagram>
#include <QPointer>
#include <QUdpSocket>

namespace brindock::link
{

struct DatagramSocket::Native {
    QUdpSocket socket;
    Receiver receiver;
    Counters counters;
    bool connected = false;
};

DatagramSocket::DatagramSocket(Receiver receiver, QObject* parent)
    : QObject(parent), m_native(std::make_unique<Native>())
{
    m_native->receiver = std::move(receiver);
    brindock::bind(&m_native->socket, &QUdpSocket::readyRead, this, [this] {
        const QPointer<DatagramSocket> alive(this);
        bool any = false;
        while (alive && m_native->socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_native->socket.receiveDatagram();
            if (!datagram.isValid())
                break;
            any = true;
            ++m_native->counters.receiveCalls;
            ++m_native->counters.received;
            m_native->receiver(datagram.data(),
                               {plainAddress(datagram.senderAddress()), quint16(datagram.senderPort())});
        }
        // A connected UDP socket becomes readable with nothing to read only for a pending error: the
        // peer's ICMP "port unreachable", which Qt's peek takes without telling it.
        if (alive && !any && m_native->connected)
            emit refused();
    });
    brindock::bind(&m_native->socket, &QUdpSocket::errorOccurred, this,
                   [this](QAbstractSocket::SocketError error) {
                       if (m_native->connected && error == QAbstractSocket::ConnectionRefusedError)
                           emit refused();
                   });
}

DatagramSocket::~DatagramSocket() = default;

bool DatagramSocket::bind(quint16 port)
{
    // Both families on one socket; a system without IPv6 still has IPv4.
    if (m_native->socket.bind(QHostAddress::Any, port))
        return true;
    return m_native->socket.bind(QHostAddress::AnyIPv4, port);
}

quint16 DatagramSocket::port() const
{
    return m_native->socket.localPort();
}

QString DatagramSocket::error() const
{
    return m_native->socket.errorString();
}

bool DatagramSocket::connectTo(const Endpoint& to)
{
    // Qt connects a socket of its own, on a port of its own.
    m_native->socket.abort();
    m_native->socket.connectToHost(to.address, to.port);
    m_native->connected = m_native->socket.state() == QAbstractSocket::ConnectedState;
    return m_native->connected;
}

bool DatagramSocket::send(const QByteArray& datagram, const Endpoint& to)
{
    // A connected socket sends only to its peer, with write().
    const qint64 written = m_native->connected
                               ? m_native->socket.write(datagram)
                               : m_native->socket.writeDatagram(datagram, to.address, to.port);
    if (written != datagram.size()) {
        ++m_native->counters.sendFailed;
        return false;
    }
    ++m_native->counters.sendCalls;
    ++m_native->counters.sendMessages;
    ++m_native->counters.sent;
    return true;
}

void DatagramSocket::flush() {}

const DatagramSocket::Counters& DatagramSocket::counters() const
{
    return m_native->counters;
}

} // namespace brindock::link
