#include "host/address_kind.h"

#include <utility>

namespace brindock::host
{

bool isPrivateOrShared(const QHostAddress& address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (!isIpv4)
        return false;
    static const std::pair<quint32, int> ranges[] = {
        {0x00000000, 8},  // 0.0.0.0/8, "this network"
        {0x0A000000, 8},  // 10.0.0.0/8
        {0x64400000, 10}, // 100.64.0.0/10, carrier-grade NAT
        {0x7F000000, 8},  // 127.0.0.0/8
        {0xA9FE0000, 16}, // 169.254.0.0/16, link-local
        {0xAC100000, 12}, // 172.16.0.0/12
        {0xC0A80000, 16}, // 192.168.0.0/16
    };
    for (const auto& [network, bits] : ranges) {
        if ((ipv4 >> (32 - bits)) == (network >> (32 - bits)))
            return true;
    }
    return false;
}

bool isHostIpv4Address(const QHostAddress& address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (!isIpv4)
        return false;
    const quint32 first = ipv4 >> 24;
    return first != 0 && first != 127 && first < 224; // 224/4 multicast, 240/4 reserved and broadcast
}

} // namespace brindock::host
