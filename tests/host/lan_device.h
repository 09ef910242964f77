#pragma once

#include <memory>

// Another UPnP device on the LAN, played in the test: it answers every search for a gateway at once,
// from this machine's own address, as one of these kinds:
// - MediaPlayer: a description with no WAN connection service. The session must pass it by and take
//   the router's answer.
// - AgreeingGateway: a WAN connection service that says yes to every call and names `external` as
//   its external address, though it is not the router: its word must not make the host reachable.
// - SlowDescriptions: each answer names a new description that is never served (the connection is
//   held open): it must not keep the session from the router's answer.
// - LateFront: the real router's UPnP behind it (relayTo), each request passed on, the answers to
//   AddPortMapping held 3 s, past the session's limit; deletes dropped while dropDeletes.

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

class LanDevice : public QObject
{
public:
    enum class Kind { MediaPlayer, AgreeingGateway, SlowDescriptions, LateFront };

    explicit LanDevice(const QHostAddress& address, Kind kind = Kind::MediaPlayer,
                       const QHostAddress& external = {})
        : m_address(address), m_kind(kind), m_external(external)
    {
        m_http.listen(address, 0);
        connect(&m_http, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_http.nextPendingConnection()) {
                connect(client, &QTcpSocket::readyRead, client, [this, client] {
                    QByteArray& request = m_requests[client];
                    request += client->readAll();
                    if (request.contains("\r\n\r\n") && m_kind != Kind::SlowDescriptions)
                        answer(client, request);
                });
                connect(client, &QTcpSocket::disconnected, client, [this, client] {
                    m_requests.remove(client);
                    m_passedOn.remove(client);
                    client->deleteLater();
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
                // The router's own description's name, for the front.
                QByteArray path = m_kind == Kind::LateFront ? "/rootDesc.xml" : "/desc.xml";
                if (m_kind == Kind::SlowDescriptions)
                    path = "/desc-" + QByteArray::number(searches) + ".xml";
                const QByteArray answer =
                    "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                    "LOCATION: http://" +
                    m_address.toString().toLatin1() + ':' + QByteArray::number(m_http.serverPort()) + path +
                    "\r\n\r\n";
                m_ssdp.writeDatagram(answer, search.senderAddress(), quint16(search.senderPort()));
            }
        });
    }

    bool ready() const { return m_http.isListening() && m_ssdp.state() == QAbstractSocket::BoundState; }
    int searches = 0;
    int fetches = 0;
    int calls = 0; // SOAP calls answered
    int deletesDropped = 0;
    bool dropDeletes = false;
    QHostAddress relayTo; // LateFront: the real router, its UPnP on port 5000

private:
    void passOn(QTcpSocket* client, const QByteArray& request)
    {
        if (request.contains("#DeletePortMapping\"") && dropDeletes) {
            ++deletesDropped;
            client->abort();
            return;
        }
        const int delay = request.contains("#AddPortMapping\"") ? 3000 : 0;
        auto* upstream = new QTcpSocket(client);
        // Shared by the callbacks, so that it goes with the last of them whichever connection ends first.
        const auto answer = std::make_shared<QByteArray>();
        connect(upstream, &QTcpSocket::connected, upstream,
                [upstream, request] { upstream->write(request); });
        connect(upstream, &QTcpSocket::readyRead, upstream,
                [upstream, answer] { *answer += upstream->readAll(); });
        connect(upstream, &QTcpSocket::disconnected, client, [client, answer, delay] {
            QTimer::singleShot(delay, client, [client, answer] {
                client->write(*answer);
                client->disconnectFromHost();
            });
        });
        upstream->connectToHost(relayTo, 5000);
    }

    void answer(QTcpSocket* client, const QByteArray& request)
    {
        const qsizetype headerEnd = request.indexOf("\r\n\r\n") + 4;
        const qsizetype at = request.toLower().indexOf("content-length:");
        const qsizetype length =
            at < 0 ? 0 : request.mid(at + 15, 12).trimmed().split('\r').first().toLongLong();
        if (request.size() < headerEnd + length)
            return;
        if (m_kind == Kind::LateFront) {
            if (!m_passedOn.contains(client)) {
                m_passedOn.insert(client);
                passOn(client, request);
            }
            return;
        }
        QByteArray body;
        if (request.startsWith("GET")) {
            ++fetches;
            body = m_kind == Kind::MediaPlayer ? mediaPlayerDescription() : gatewayDescription();
        } else {
            ++calls;
            body = soapAnswer(request.mid(headerEnd, length));
        }
        client->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        client->disconnectFromHost();
    }

    static QByteArray mediaPlayerDescription()
    {
        return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
               "<device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1"
               "</deviceType></device></root>";
    }

    static QByteArray gatewayDescription()
    {
        return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
               "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</"
               "deviceType><deviceList><device>"
               "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device>"
               "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</"
               "deviceType><serviceList><service>"
               "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
               "<controlURL>/ctl</controlURL><SCPDURL>/scpd.xml</SCPDURL></service></serviceList>"
               "</device></deviceList></device></deviceList></device></root>";
    }

    // Yes to every action; the external address asked for is `external`.
    QByteArray soapAnswer(const QByteArray& call) const
    {
        const qsizetype start = call.indexOf("<u:") + 3;
        const QByteArray action = call.mid(start, call.indexOf(' ', start) - start);
        const QByteArray value =
            action == "GetExternalIPAddress"
                ? "<NewExternalIPAddress>" + m_external.toString().toLatin1() + "</NewExternalIPAddress>"
                : QByteArray();
        return "<?xml version=\"1.0\"?><s:Envelope "
               "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
               "<u:" +
               action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + value +
               "</u:" + action + "Response></s:Body></s:Envelope>";
    }

    QHostAddress m_address;
    Kind m_kind;
    QHostAddress m_external;
    QTcpServer m_http;
    QUdpSocket m_ssdp;
    QHash<QTcpSocket*, QByteArray> m_requests;
    QSet<QTcpSocket*> m_passedOn;
};
