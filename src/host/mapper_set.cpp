/*
 * Creates the protocol mappers in the order HostSession walks them by index; its skip of NAT-PMP
 * relies on that one directly following PCP.
 */
#include "host/mapper_set.h"

#include "host/natpmp_mapper.h"
#include "host/upnp_mapper.h"

namespace brindock::host
{

std::vector<QPointer<PortMapper>> makeMappers(const QHostAddress& gateway, const QHostAddress& local,
                                              std::shared_ptr<PcpNonces> pcpNonces, QObject* parent)
{
    return {new PcpMapper(gateway, local, std::move(pcpNonces), parent), new NatPmpMapper(gateway, parent),
            new UpnpMapper(gateway, local, parent)};
}

} // namespace brindock::host
