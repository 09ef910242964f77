#pragma once

// A UPnP gateway played in the test, on this machine's address: it answers every search with a
// description that has a WAN connection service, and every SOAP call on that service with a fault
// of the error code and description it is given, as a router that refuses every mapping does.

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

class FaultingIgd : public QObject
{
public:
    FaultingIgd(const QHostAddress& address, int errorCode, const QByteArray& errorDescription)
        : m_address(address), m_errorCode(errorCode), m_errorDescription(errorDescription)
    {
        m_http.listen(address, 0);
        connect(&m_http, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_http.nextPendingConnection()) {
                connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    QByteArray& request = m_requests[client];
                    request += client->readAll();
                    const qsizetype headerEnd = request.indexOf("\r\n\r\n");
                    if (headerEnd < 0)
                        return;
                    const qsizetype length = contentLength(request.left(headerEnd));
                    if (request.size() < headerEnd + 4 + length)
                        return;
                    answer(client, request);
                    m_requests.remove(client);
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
                const QByteArray reply =
                    "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                    "LOCATION: http://" +
                    m_address.toString().toLatin1() + ':' + QByteArray::number(m_http.serverPort()) +
                    "/desc.xml\r\n\r\n";
                m_ssdp.writeDatagram(reply, search.senderAddress(), quint16(search.senderPort()));
            }
        });
    }

    bool ready() const { return m_http.isListening() && m_ssdp.state() == QAbstractSocket::BoundState; }
    int calls = 0; // SOAP calls answered with the fault

private:
    static qsizetype contentLength(const QByteArray& header)
    {
        for (const QByteArray& line : header.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                return line.mid(15).trimmed().toLongLong();
        }
        return 0;
    }

    void answer(QTcpSocket* client, const QByteArray& request)
    {
        QByteArray status = "200 OK";
        QByteArray body;
        if (request.startsWith("GET")) {
            body = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                   "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
                   "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
                   "<deviceList><device>"
                   "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
                   "<serviceList><service>"
                   "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                   "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
                   "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
                   "<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
                   "</device></deviceList></device></deviceList></device></root>";
        } else {
            ++calls;
            status = "500 Internal Server Error";
            body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                   "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                   "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                   QByteArray::number(m_errorCode) + "</errorCode><errorDescription>" + m_errorDescription +
                   "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
        }
        client->write("HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        client->disconnectFromHost();
    }

    QHostAddress m_address;
    int m_errorCode;
    QByteArray m_errorDescription;
    QTcpServer m_http;
    QUdpSocket m_ssdp;
    QHash<QTcpSocket*, QByteArray> m_requests;
};
