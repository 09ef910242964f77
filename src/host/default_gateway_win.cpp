// Windows Sockets first: Qt's headers bring windows.h, which must not come before it.
// clang-format off
#include <winsock2.h>
#include <iphlpapi.h>
// clang-format on

#include "host/default_gateway.h"

#include <vector>

namespace brindock::host
{

std::optional<DefaultGateway> findDefaultGateway(QString* problem)
{
    ULONG size = 0;
    DWORD result = GetIpForwardTable(nullptr, &size, FALSE);
    std::vector<unsigned char> buffer;
    // The table may grow between the two calls: ask again with the size the system names.
    for (int attempt = 0; attempt < 3 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        result = GetIpForwardTable(reinterpret_cast<MIB_IPFORWARDTABLE*>(buffer.data()), &size, FALSE);
    }
    if (result != NO_ERROR) {
        if (problem)
            *problem = QStringLiteral("the routing table could not be read (error %1)").arg(result);
        return std::nullopt;
    }
    const auto* table = reinterpret_cast<const MIB_IPFORWARDTABLE*>(buffer.data());
    std::optional<DefaultGateway> best;
    DWORD bestMetric = 0;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPFORWARDROW& row = table->table[i];
        if (row.dwForwardDest != 0 || row.dwForwardMask != 0 || row.dwForwardNextHop == 0)
            continue;
        if (best && row.dwForwardMetric1 >= bestMetric)
            continue;
        // The table holds addresses in network byte order.
        best =
            DefaultGateway{QHostAddress(ntohl(row.dwForwardNextHop)), QString::number(row.dwForwardIfIndex)};
        bestMetric = row.dwForwardMetric1;
    }
    if (!best && problem)
        *problem = QStringLiteral("no default route in the routing table");
    return best;
}

} // namespace brindock::host
