/*
 * Reads the kernel's IPv4 route table in one go and leaves the choice of route to
 * parseProcNetRoute().
 */
#include "host/default_gateway.h"

#include <QFile>

namespace brindock::host
{

std::optional<DefaultGateway> findDefaultGateway(QString* problem)
{
    // A kernel file: always ready, never a FIFO.
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly)) {
        // The caller may pass null for problem; the empty result is then the only sign of failure.
        if (problem)
            *problem = QStringLiteral("cannot read /proc/net/route (%1)").arg(routes.errorString());
        return std::nullopt;
    }
    auto gateway = parseProcNetRoute(routes.readAll());
    if (!gateway && problem)
        *problem = QStringLiteral("no default route in /proc/net/route");
    return gateway;
}

} // namespace brindock::host
