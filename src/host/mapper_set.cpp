#include "host/mapper_set.h"

#include "host/natpmp_mapper.h"
#include "host/pcp_mapper.h"
#include "host/upnp_mapper.h"

namespace brindock::host
{

std::vector<QPointer<PortMapper>> makeMappers(const QHostAddress& gateway, const QHostAddress& local,
                                              QObject* parent)
{
    return {new PcpMapper(gateway, local, parent), new NatPmpMapper(gateway, parent),
            new UpnpMapper(gateway, local, parent)};
}

} // namespace brindock::host
