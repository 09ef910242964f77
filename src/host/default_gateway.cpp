#include "host/default_gateway.h"

#include <QList>
#include <QUdpSocket>
#include <QtEndian>
#include <limits>

namespace brindock::host
{

std::optional<DefaultGateway> parseProcNetRoute(const QByteArray& text)
{
    constexpr quint32 kRouteUp = 0x0001;
    constexpr quint32 kRouteGateway = 0x0002;
    std::optional<DefaultGateway> best;
    quint32 bestMetric = std::numeric_limits<quint32>::max();
    const QList<QByteArray> lines = text.split('\n');
    // The first line names the columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = true;
        bool each = false;
        const quint32 destination = fields[1].toUInt(&each, 16);
        ok = ok && each;
        const quint32 gateway = fields[2].toUInt(&each, 16);
        ok = ok && each;
        const quint32 flags = fields[3].toUInt(&each, 16);
        ok = ok && each;
        const quint32 metric = fields[6].toUInt(&each, 10);
        ok = ok && each;
        const quint32 mask = fields[7].toUInt(&each, 16);
        ok = ok && each;
        if (!ok || destination != 0 || mask != 0 || gateway == 0 ||
            (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway))
            continue;
        if (best && metric >= bestMetric)
            continue;
        // The kernel prints the address as the number its network-order bytes make in this machine's order.
        best = DefaultGateway{QHostAddress(qFromBigEndian(gateway)), QString::fromLatin1(fields[0])};
        bestMetric = metric;
    }
    return best;
}

QHostAddress localAddressTowards(const QHostAddress& gateway)
{
    // Connecting a UDP socket only asks the routing table; nothing goes on the wire and the call
    // returns at once.
    QUdpSocket socket;
    socket.connectToHost(gateway, 9);
    if (socket.state() != QAbstractSocket::ConnectedState)
        return {};
    const QHostAddress local = socket.localAddress();
    socket.abort();
    bool isIpv4 = false;
    const quint32 ipv4 = local.toIPv4Address(&isIpv4);
    if (!isIpv4 || ipv4 == 0)
        return {};
    return QHostAddress(ipv4);
}

} // namespace brindock::host
