#pragma once

#include "host/http_message.h"
#include "host/port_mapper.h"
#include "host/upnp_soap.h"

#include <QHostAddress>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>
#include <deque>
#include <vector>

namespace brindock::host
{

class HttpExchange;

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
    QHostAddress device() const override { return m_controlUrl ? m_controlUrl->host : QHostAddress(); }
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
        QString problem;         // no answer at all: why
        bool unanswered = false; // the request went out and no answer came: the device may act on it
    };
    using ReplyDone = std::function<void(const Reply&)>;

    // Runs next once the service is known (or discovery failed: then with the reason).
    void withService(std::function<void(const QString& problem)> next);
    void discover();
    void onSsdpReadyRead();
    void startFetches();
    void fetchDescription(const http::Url& url, const QString& location);
    void onDescription(const http::Url& url, const QString& location,
                       const std::optional<http::Response>& response, const QString& error);
    // Ends the search once nothing it waits for is left: the gateway's description, or every other
    // answer's when no other device's service is known yet.
    void endSearchIfDone();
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
    bool m_searchOver = false; // every search sent and its answers' time gone by
    struct Location {
        http::Url url;
        QString text;
    };
    std::deque<Location> m_toFetch; // other devices' descriptions, waiting for a place
    std::vector<QPointer<HttpExchange>> m_fetches;
    int m_otherFetches = 0; // of m_fetches, those not at the gateway
    // Another device's service, taken when the gateway's is not found by the end of the search.
    std::optional<std::pair<upnp::Service, http::Url>> m_otherService;
    std::vector<std::function<void(const QString&)>> m_waiting;
    QUdpSocket m_ssdp;
    QTimer m_ssdpTimer;
    int m_ssdpSends = 0;
};

} // namespace brindock::host
