#pragma once

#include "host/natpmp_codec.h"
#include "host/port_mapper.h"

#include <QHostAddress>

namespace brindock::host
{

// NAT-PMP mapping and external address requests to the gateway's UDP 5351.
class NatPmpMapper : public PortMapper
{
    Q_OBJECT
public:
    explicit NatPmpMapper(QHostAddress gateway, QObject* parent);

    RouterProtocol protocol() const override { return RouterProtocol::NatPmp; }
    QHostAddress device() const override { return m_gateway; }
    void map(Transport transport, quint16 port, quint32 lease, MapDone done) override;
    void unmap(Transport transport, quint16 port, quint16 externalPort, UnmapDone done) override;
    void externalAddress(AddressDone done) override;

private:
    // done(answer, refusal code, why, given up): see sendMapping.
    using SendDone =
        std::function<void(const std::optional<natpmp::MappingAnswer>&, quint16, const QString&, bool)>;
    void sendMapping(const natpmp::MappingRequest& request, SendDone done);

    // Set by the constructor and not changed after; map, unmap and externalAddress all send here.
    QHostAddress m_gateway;
};

} // namespace brindock::host
