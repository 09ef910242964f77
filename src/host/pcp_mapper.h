#pragma once

#include "host/pcp_codec.h"
#include "host/port_mapper.h"
#include "host/udp_exchange.h"

#include <QHostAddress>
#include <map>
#include <memory>
#include <vector>

namespace brindock::host
{

// The nonce of each mapping (protocol, internal port), kept by the session beyond one mapper, so that
// a mapping whose delete went unanswered is still this client's when hosting starts again.
struct PcpNonces {
    std::map<std::pair<Transport, quint16>, pcp::Nonce> byMapping;
};

// PCP MAP requests to the gateway's UDP 5351. Each mapping keeps the nonce of the request that made
// it: a renewal and the delete send it again, as the router only takes them with it.
class PcpMapper : public PortMapper
{
    Q_OBJECT
public:
    PcpMapper(QHostAddress gateway, QHostAddress local, std::shared_ptr<PcpNonces> nonces, QObject* parent);

    RouterProtocol protocol() const override { return RouterProtocol::Pcp; }
    QHostAddress device() const override { return m_gateway; }
    void map(Transport transport, quint16 port, quint32 lease, MapDone done) override;
    void unmap(Transport transport, quint16 port, quint16 externalPort, UnmapDone done) override;
    // PCP has no question for it: the address of the last MAP answer.
    void externalAddress(AddressDone done) override;

private:
    // done(answer, outcome, why): the answer when one came; else how the exchange ended and why.
    using SendDone = std::function<void(const std::optional<pcp::MapAnswer>&, UdpExchange::Outcome outcome,
                                        const QString& why)>;
    void send(const pcp::MapRequest& request, SendDone done);
    pcp::Nonce& nonceFor(Transport transport, quint16 port);
    pcp::MapRequest request(Transport transport, quint16 port, quint16 externalPort, quint32 lifetime);

    QHostAddress m_gateway;
    QHostAddress m_local;
    QHostAddress m_externalAddress;
    std::shared_ptr<PcpNonces> m_nonces;
    std::vector<QPointer<UdpExchange>> m_inFlight;
};

} // namespace brindock::host
