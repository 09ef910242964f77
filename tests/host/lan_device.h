#pragma once

// Another UPnP device on the LAN, played in the test: it answers every search for a gateway at once,
// from this machine's own address, with a description that has no WAN connection service (a media
// player, say). The session must pass it by and take the router's answer.

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

class LanDevice : public QObject
{
public:
    explicit LanDevice(const QHostAddress& address) : m_address(address)
    {
        m_http.listen(address, 0);
        connect(&m_http, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_http.nextPendingConnection()) {
                connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    if (!client->readAll().contains("\r\n\r\n"))
                        return;
                    ++fetches;
                    const QByteArray body =
                        "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                        "<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1"
                        "</deviceType></device></root>";
                    client->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                                  "\r\n\r\n" + body);
                    client->disconnectFromHost();
                });
            }
        });
        m_ssdp.bind(QHostAddress::AnyIPv4, 1900, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        m_ssdp.joinMulticastGroup(QHostAddress(QStringLiteral("239.255.255.250")));
        connect(&m_ssdp, &QUdpSocket::readyRead, this, [this] {
            while (m_ssdp.hasPendingDatagrams()) {
                const QNetworkDatagram search = m_ssdp.receiveDatagram();
                if (!search.data().startsWith("M-SEARCH"))
                    continue;
                ++searches;
                const QByteArray answer =
                    "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                    "LOCATION: http://" +
                    m_address.toString().toLatin1() + ':' + QByteArray::number(m_http.serverPort()) +
                    "/desc.xml\r\n\r\n";
                m_ssdp.writeDatagram(answer, search.senderAddress(), quint16(search.senderPort()));
            }
        });
    }

    bool ready() const { return m_http.isListening() && m_ssdp.state() == QAbstractSocket::BoundState; }
    int searches = 0;
    int fetches = 0;

private:
    QHostAddress m_address;
    QTcpServer m_http;
    QUdpSocket m_ssdp;
};
