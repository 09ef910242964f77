/*
 * Finds a UPnP port-mapping service on the LAN and sends it SOAP requests to open, close and query
 * mappings. The first request, or prepare(), starts discovery: SSDP searches go out on a timer,
 * their answers lead to description fetches, and a usable description yields the service and
 * control URL that later calls share. Requests made meanwhile wait in m_waiting until discovered()
 * releases them in order, with a service or with a problem. That result is kept for the object's
 * life, so discovery runs once.
 */
#include "host/upnp_mapper.h"

#include "base/dispatch.h"
#include "host/call_later.h"
#include "host/http_exchange.h"
#include "host/ssdp.h"

#include <QNetworkDatagram>
#include <memory>

using namespace std::chrono_literals;

namespace brindock::host
{

namespace
{

// M-SEARCH at 0, 300 and 700 ms; routers answer within MX (1 s) and usually at once.
constexpr int kSsdpSends = 3;
constexpr auto kSsdpResend = 350ms;
constexpr auto kSsdpLastWait = 800ms;
// Other devices' descriptions fetched at once, and in all: a slow one must not hold the others, and a
// LAN full of answers must not open a connection for each. The gateway's is fetched at once, always.
constexpr int kParallelFetches = 4;
constexpr qsizetype kMostLocations = 16;

QByteArray protocolArgument(Transport transport)
{
    return transport == Transport::Udp ? QByteArrayLiteral("UDP") : QByteArrayLiteral("TCP");
}

} // namespace

UpnpMapper::UpnpMapper(QHostAddress gateway, QHostAddress local, QObject* parent)
    : PortMapper(parent), m_gateway(std::move(gateway)), m_local(std::move(local))
{
    m_ssdpTimer.setSingleShot(true);
    brindock::bind(&m_ssdpTimer, &QTimer::timeout, this, [this] {
        // With sends at 0, 350 and 700 ms and a last wait of 800 ms, this is reached about 1500 ms
        // after the start. Fetches still running may keep discovery open longer; endSearchIfDone()
        // decides that.
        if (m_ssdpSends >= kSsdpSends) {
            m_searchOver = true;
            endSearchIfDone();
            return;
        }
        const QByteArray search = ssdp::search(ssdp::kGatewayDevice);
        // To the multicast group, and to the gateway itself, which some routers answer only so.
        m_ssdp.writeDatagram(search, QHostAddress(QLatin1String(ssdp::kMulticastAddress)), ssdp::kPort);
        m_ssdp.writeDatagram(search, m_gateway, ssdp::kPort);
        // Counted before the wait is chosen, so the third send (3 < 3 is false) gets the longer
        // last wait.
        ++m_ssdpSends;
        m_ssdpTimer.start(m_ssdpSends < kSsdpSends ? kSsdpResend : kSsdpLastWait);
    });
    brindock::bind(&m_ssdp, &QUdpSocket::readyRead, this, [this] { onSsdpReadyRead(); });
}

void UpnpMapper::withService(std::function<void(const QString&)> next)
{
    // Settled already, for good or bad. next goes through callLater and is not called here, so
    // callers need not expect it to run inside their own call.
    if (m_service || !m_discoveryProblem.isEmpty()) {
        callLater(this, [this, next] { next(m_service ? QString() : m_discoveryProblem); });
        return;
    }
    m_waiting.push_back(std::move(next));
    // While a discovery runs, later callers only join the queue: a second discover() would reset
    // the counters and bind the socket again.
    if (!m_discovering)
        discover();
}

void UpnpMapper::prepare()
{
    // An empty continuation is enough to start discovery early, so that a later map() finds it
    // running or finished.
    withService([](const QString&) {});
}

void UpnpMapper::discover()
{
    m_discovering = true;
    m_searchOver = false;
    m_ssdpSends = 0;
    if (!m_ssdp.bind(m_local, 0)) {
        // m_discovering stays true until this runs, so callers arriving in between queue up and
        // are released with the same problem.
        callLater(this, [this] {
            discovered(QStringLiteral("no socket for the search: %1").arg(m_ssdp.errorString()));
        });
        return;
    }
    // Set after bind(), because Qt applies socket options only once the socket exists.
    m_ssdp.setSocketOption(QAbstractSocket::MulticastTtlOption, 2);
    m_ssdpTimer.start(0ms);
}

void UpnpMapper::onSsdpReadyRead()
{
    // Read until nothing is pending: QUdpSocket does not emit readyRead for new datagrams while an
    // earlier one is left unread.
    while (m_ssdp.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_ssdp.receiveDatagram();
        if (!datagram.isValid())
            break;
        if (!m_discovering)
            continue;
        const auto answer = ssdp::parseAnswer(datagram.data());
        if (!answer)
            continue;
        const auto url = http::parseUrl(answer->location);
        const QHostAddress sender(datagram.senderAddress().toIPv4Address());
        // Three rounds to two destinations can bring the same location several times;
        // m_triedLocations lets it be fetched once.
        if (!url || !ssdp::descriptionHostAllowed(url->host, m_gateway, sender) ||
            m_triedLocations.contains(answer->location))
            continue;
        // The gateway's descriptions skip both limits but still count in m_triedLocations. With 16
        // locations noted, another device's is dropped, while a new one at the gateway is still
        // fetched.
        if (url->host == m_gateway) {
            m_triedLocations.append(answer->location);
            fetchDescription(*url, answer->location);
        } else if (m_triedLocations.size() < kMostLocations) {
            m_triedLocations.append(answer->location);
            m_toFetch.push_back({*url, answer->location});
        }
    }
    startFetches();
}

void UpnpMapper::startFetches()
{
    // With six waiting and none running, four start and two stay. Each one that finishes comes
    // back through onDescription(), which calls this again.
    while (m_discovering && m_otherFetches < kParallelFetches && !m_toFetch.empty()) {
        const Location next = m_toFetch.front();
        m_toFetch.pop_front();
        fetchDescription(next.url, next.text);
    }
}

void UpnpMapper::fetchDescription(const http::Url& url, const QString& location)
{
    if (url.host != m_gateway)
        ++m_otherFetches;
    // The callback must know its own exchange, which does not exist yet when the lambda is made.
    // It reads the pointer through this shared slot, filled in right after construction.
    const auto self = std::make_shared<HttpExchange*>(nullptr);
    auto* exchange = new HttpExchange(
        url, http::get(url),
        [this, self, url, location](const std::optional<http::Response>& response, const QString& error,
                                    bool) {
            // Taken out before onDescription() runs: that may reach discovered(), which deletes
            // everything in m_fetches and must not delete the exchange whose callback is still
            // running.
            std::erase_if(m_fetches,
                          [&](const QPointer<HttpExchange>& fetch) { return !fetch || fetch == *self; });
            if (url.host != m_gateway)
                --m_otherFetches;
            onDescription(url, location, response, error);
        },
        this);
    *self = exchange;
    m_fetches.emplace_back(exchange);
    exchange->start();
}

void UpnpMapper::onDescription(const http::Url& url, const QString& location,
                               const std::optional<http::Response>& response, const QString& error)
{
    const auto service =
        response && response->status == 200 ? upnp::readDescription(response->body, location) : std::nullopt;
    const auto control = service ? http::parseUrl(service->controlUrl) : std::nullopt;
    // The control address comes from the description's content, so it passes the same host check
    // as the location did, now with the description's host in the sender's place.
    if (service && control && ssdp::descriptionHostAllowed(control->host, m_gateway, url.host)) {
        if (control->host == m_gateway) {
            m_service = service;
            m_controlUrl = control;
            discovered({});
            return;
        }
        // Another device's: the gateway's, should it answer, comes first.
        if (!m_otherService)
            m_otherService = std::pair{*service, *control};
    } else {
        // Not this device: another answer may still come before the search ends. (Its address is
        // network text: cut short for the line it may end up in.)
        const QString where = location.left(120);
        if (!response)
            m_candidateProblem =
                QStringLiteral("the description at %1 could not be read: %2").arg(where, error);
        else if (response->status != 200)
            m_candidateProblem =
                QStringLiteral("the description at %1 gave HTTP %2").arg(where).arg(response->status);
        else if (!service)
            m_candidateProblem = QStringLiteral("the device at %1 has no WAN connection service").arg(where);
        else
            m_candidateProblem =
                QStringLiteral("the control address %1 is not on the LAN").arg(service->controlUrl.left(120));
    }
    startFetches();
    endSearchIfDone();
}

void UpnpMapper::endSearchIfDone()
{
    if (!m_discovering || !m_searchOver)
        return;
    // m_otherFetches leaves out the gateway's fetches, so 2 against a list of 3 means that one at
    // the gateway is still out.
    const bool gatewayPending = m_otherFetches < qsizetype(m_fetches.size());
    const bool othersPending = m_otherFetches > 0 || !m_toFetch.empty();
    if (gatewayPending || (othersPending && !m_otherService))
        return;
    if (m_otherService) {
        m_service = m_otherService->first;
        m_controlUrl = m_otherService->second;
    }
    discovered(m_candidateProblem.isEmpty() ? QStringLiteral("no UPnP device answered the search")
                                            : m_candidateProblem);
}

void UpnpMapper::discovered(const QString& problem)
{
    if (!m_discovering)
        return;
    m_discovering = false;
    m_ssdpTimer.stop();
    m_ssdp.abort();
    // Descriptions still on their way are of no use now.
    const auto fetches = std::move(m_fetches);
    m_fetches.clear();
    for (const auto& fetch : fetches)
        delete fetch.data();
    m_toFetch.clear();
    m_otherFetches = 0;
    // Without a service this must not be empty: withService() takes no service and no problem as
    // not yet settled, and would start discovery again.
    m_discoveryProblem = m_service ? QString() : (problem.isEmpty() ? QStringLiteral("no answer") : problem);
    // Moved out before the loop because a callback may call withService() again. The result is
    // already stored by then, so such a call gets the settled outcome.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const auto& next : waiting)
        next(m_discoveryProblem);
}

void UpnpMapper::call(const QByteArray& action, const upnp::Arguments& arguments, ReplyDone done)
{
    // Needs m_service and m_controlUrl to be set, so its callers run behind a withService() that
    // reported no problem.
    const QByteArray body = upnp::soapBody(m_service->serviceType, action, arguments);
    auto* exchange = new HttpExchange(
        *m_controlUrl, http::post(*m_controlUrl, m_service->serviceType + '#' + action, body),
        [done](const std::optional<http::Response>& response, const QString& error, bool requestSent) {
            // Sorts the result three ways: no response, status 200, or a status read as a SOAP
            // fault. HTTP 500 with errorCode 718 gives 718 and an empty problem; HTTP 404 without
            // a code gives 0 and "HTTP 404".
            Reply reply;
            if (!response) {
                reply.problem = error;
                reply.unanswered = requestSent;
            } else {
                reply.ok = response->status == 200;
                reply.body = response->body;
                if (!reply.ok) {
                    const auto code = upnp::answerValue(response->body, "errorCode");
                    reply.errorCode = code ? code->toInt() : 0;
                    reply.errorDescription =
                        upnp::answerValue(response->body, "errorDescription").value_or(QByteArray());
                    if (reply.errorCode == 0)
                        reply.problem = QStringLiteral("HTTP %1").arg(response->status);
                }
            }
            done(reply);
        },
        this);
    exchange->start();
}

QString UpnpMapper::replyProblem(const Reply& reply)
{
    return reply.errorCode != 0 ? upnp::errorText(reply.errorCode, reply.errorDescription) : reply.problem;
}

void UpnpMapper::map(Transport transport, quint16 port, quint32 lease, MapDone done)
{
    withService([this, transport, port, lease, done](const QString& problem) {
        if (!problem.isEmpty()) {
            done({MapOutcome::Kind::NoAnswer, 0, 0, {}, {}, problem});
            return;
        }
        addMapping(transport, port, lease, done);
    });
}

void UpnpMapper::addMapping(Transport transport, quint16 port, quint32 lease, MapDone done)
{
    const QByteArray portText = QByteArray::number(port);
    call("AddPortMapping",
         {{"NewRemoteHost", ""},
          {"NewExternalPort", portText},
          {"NewProtocol", protocolArgument(transport)},
          {"NewInternalPort", portText},
          {"NewInternalClient", m_local.toString().toLatin1()},
          {"NewEnabled", "1"},
          {"NewPortMappingDescription", "Brindock"},
          {"NewLeaseDuration", QByteArray::number(lease)}},
         [this, transport, port, lease, done](const Reply& reply) {
             if (reply.ok) {
                 done({MapOutcome::Kind::Mapped, port, lease, {}, {}, {}});
                 return;
             }
             // The test for a lease other than 0 limits this to one retry. Asked for 3600 s and
             // answered 725, the second request carries 0, and a further 725 falls through to the
             // refusal below.
             if (reply.errorCode == upnp::kOnlyPermanentLeasesSupported && lease != 0) {
                 // A permanent mapping, removed at the end like the others; renewing it does no harm.
                 addMapping(transport, port, 0, [lease, done](MapOutcome outcome) {
                     // The inner call reports a lifetime of 0; the caller gets the lease it asked
                     // for, 3600 in that example.
                     if (outcome.kind == MapOutcome::Kind::Mapped)
                         outcome.lifetime = lease;
                     done(outcome);
                 });
                 return;
             }
             if (reply.errorCode != upnp::kConflictInMappingEntry) {
                 // An error code means the router spoke and refused. HTTP 404 without a code is
                 // NoAnswer with unsure false; a request sent but never answered is NoAnswer with
                 // unsure true, since the mapping may exist after all.
                 const bool spoken = reply.problem.isEmpty() || reply.errorCode != 0;
                 MapOutcome outcome{spoken ? MapOutcome::Kind::Refused : MapOutcome::Kind::NoAnswer,
                                    0,
                                    0,
                                    {},
                                    {},
                                    replyProblem(reply)};
                 outcome.unsure = !spoken && reply.unanswered;
                 done(outcome);
                 return;
             }
             // Taken: the router can say by whom.
             call("GetSpecificPortMappingEntry",
                  {{"NewRemoteHost", ""},
                   {"NewExternalPort", QByteArray::number(port)},
                   {"NewProtocol", protocolArgument(transport)}},
                  [done](const Reply& entry) {
                      // The port is reported as taken even when this second question fails; only
                      // the holder stays empty then.
                      const auto holder =
                          entry.ok ? upnp::answerValue(entry.body, "NewInternalClient") : std::nullopt;
                      done({MapOutcome::Kind::Taken,
                            0,
                            0,
                            {},
                            holder ? QString::fromLatin1(*holder) : QString(),
                            upnp::errorText(upnp::kConflictInMappingEntry)});
                  });
         });
}

// The internal port is not needed: the router finds a mapping by external port, protocol and
// remote host, the last left empty as when it was added.
void UpnpMapper::unmap(Transport transport, quint16, quint16 externalPort, UnmapDone done)
{
    withService([this, transport, externalPort, done](const QString& problem) {
        if (!problem.isEmpty()) {
            done({false, problem});
            return;
        }
        call("DeletePortMapping",
             {{"NewRemoteHost", ""},
              {"NewExternalPort", QByteArray::number(externalPort)},
              {"NewProtocol", protocolArgument(transport)}},
             [done](const Reply& reply) {
                 done({reply.ok, reply.ok ? QString() : replyProblem(reply)});
             });
    });
}

void UpnpMapper::externalAddress(AddressDone done)
{
    withService([this, done](const QString& problem) {
        if (!problem.isEmpty()) {
            done({{}, problem});
            return;
        }
        call("GetExternalIPAddress", {}, [done](const Reply& reply) {
            const auto value =
                reply.ok ? upnp::answerValue(reply.body, "NewExternalIPAddress") : std::nullopt;
            // A missing value makes a null address, which fails the protocol test just as IPv6 or
            // unreadable text does.
            const QHostAddress address(value ? QString::fromLatin1(*value) : QString());
            if (address.protocol() != QAbstractSocket::IPv4Protocol)
                done({{}, value ? QStringLiteral("not an IPv4 address") : replyProblem(reply)});
            else
                done({address, {}});
        });
    });
}

} // namespace brindock::host
