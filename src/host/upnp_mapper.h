#pragma once

#include "host/http_message.h"
#include "host/port_mapper.h"
#include "host/upnp_soap.h"

#include <QHostAddress>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>
#include <vector>

namespace brindock::host
{

// UPnP IGD: SSDP on the LAN, the gateway's device description, then WANIPConnection or
// WANPPPConnection SOAP calls (AddPortMapping, GetSpecificPortMappingEntry on a conflict,
// DeletePortMapping, GetExternalIPAddress). All of it over Qt's sockets on the loop: libminiupnpc's
// own discovery and commands block, so only its parsers are used (upnp_soap).
class UpnpMapper : public PortMapper
{
    Q_OBJECT
public:
    UpnpMapper(QHostAddress gateway, QHostAddress local, QObject* parent);

    RouterProtocol protocol() const override { return RouterProtocol::Upnp; }
    void map(Transport transport, quint16 port, quint32 lease, MapDone done) override;
    void unmap(Transport transport, quint16 port, quint16 externalPort, UnmapDone done) override;
    void externalAddress(AddressDone done) override;
    void prepare() override;

private:
    struct Reply {
        bool ok = false;             // HTTP 200
        int errorCode = 0;           // the SOAP fault's UPnP error code
        QByteArray errorDescription; // and the router's words for it
        QByteArray body;
        QString problem; // no answer at all: why
    };
    using ReplyDone = std::function<void(const Reply&)>;

    // Runs next once the service is known (or discovery failed: then with the reason).
    void withService(std::function<void(const QString& problem)> next);
    void discover();
    void onSsdpReadyRead();
    void fetchDescription(const http::Url& url, const QString& location);
    void discovered(const QString& problem);
    void call(const QByteArray& action, const upnp::Arguments& arguments, ReplyDone done);
    void addMapping(Transport transport, quint16 port, quint32 lease, MapDone done);
    static QString replyProblem(const Reply& reply);

    QHostAddress m_gateway;
    QHostAddress m_local;
    std::optional<upnp::Service> m_service;
    std::optional<http::Url> m_controlUrl;
    QString m_discoveryProblem;
    QString m_candidateProblem; // why the last device that answered was not taken
    QStringList m_triedLocations;
    bool m_discovering = false;
    bool m_fetching = false;
    std::vector<std::function<void(const QString&)>> m_waiting;
    QUdpSocket m_ssdp;
    QTimer m_ssdpTimer;
    int m_ssdpSends = 0;
};

} // namespace brindock::host
