#pragma once

#include "host/pcp_mapper.h"
#include "host/port_mapper.h"

#include <QHostAddress>
#include <QPointer>
#include <vector>

namespace brindock::host
{

// The router protocols in the order they are tried: PCP, NAT-PMP, UPnP IGD. Children of parent.
std::vector<QPointer<PortMapper>> makeMappers(const QHostAddress& gateway, const QHostAddress& local,
                                              std::shared_ptr<PcpNonces> pcpNonces, QObject* parent);

} // namespace brindock::host
