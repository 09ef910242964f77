#pragma once

// A STUN server played in the test, on the host's machine, that answers every Binding request with
// the address it is given (XOR-MAPPED-ADDRESS, IPv4 or IPv6 family as the address is), whatever the
// request's source: what a broken or hostile server may say.

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QUdpSocket>
#include <QtEndian>

class LyingStunServer : public QObject
{
public:
    LyingStunServer(const QHostAddress& address, quint16 port, const QHostAddress& told) : m_told(told)
    {
        m_socket.bind(address, port);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram request = m_socket.receiveDatagram();
                const QByteArray in = request.data();
                if (in.size() < 20 || in[0] != 0 || in[1] != 1)
                    continue;
                m_socket.writeDatagram(answer(in.mid(4, 16)), request.senderAddress(),
                                       quint16(request.senderPort()));
            }
        });
    }

    bool listening() const { return m_socket.state() == QAbstractSocket::BoundState; }

private:
    // A Binding success with one XOR-MAPPED-ADDRESS; cookieAndId: the request's bytes 4-19.
    QByteArray answer(const QByteArray& cookieAndId) const
    {
        const bool ipv4 = m_told.protocol() == QAbstractSocket::IPv4Protocol;
        QByteArray value = QByteArray::fromHex(ipv4 ? "0001" : "0002") + QByteArray::fromHex("3a72"); // 6112
        for (int i = 2; i < 4; ++i)
            value[i] = char(value[i] ^ cookieAndId[i - 2]);
        QByteArray address(ipv4 ? 4 : 16, '\0');
        if (ipv4) {
            qToBigEndian(m_told.toIPv4Address(), address.data());
        } else {
            const Q_IPV6ADDR six = m_told.toIPv6Address();
            std::copy(std::begin(six.c), std::end(six.c), address.begin());
        }
        for (qsizetype i = 0; i < address.size(); ++i)
            address[i] = char(address[i] ^ cookieAndId[i]); // the cookie, then the transaction id
        value += address;
        QByteArray out = QByteArray::fromHex("0101");
        out.append(char(0)).append(char(4 + value.size()));
        out += cookieAndId;
        out += QByteArray::fromHex("0020");
        out.append(char(0)).append(char(value.size()));
        out += value;
        return out;
    }

    QHostAddress m_told;
    QUdpSocket m_socket;
};
