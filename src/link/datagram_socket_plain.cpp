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
};

DatagramSocket::DatagramSocket(Receiver receiver, QObject* parent)
    : QObject(parent), m_native(std::make_unique<Native>())
{
    m_native->receiver = std::move(receiver);
    brindock::bind(&m_native->socket, &QUdpSocket::readyRead, this, [this] {
        const QPointer<DatagramSocket> alive(this);
        while (alive && m_native->socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_native->socket.receiveDatagram();
            ++m_native->counters.receiveCalls;
            ++m_native->counters.received;
            m_native->receiver(datagram.data(),
                               {plainAddress(datagram.senderAddress()), quint16(datagram.senderPort())});
        }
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

bool DatagramSocket::send(const QByteArray& datagram, const Endpoint& to)
{
    if (m_native->socket.writeDatagram(datagram, to.address, to.port) != datagram.size()) {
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
