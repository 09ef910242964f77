/*
 * Polls the routing on a timer and compares the gateway and local address with the pair it
 * remembers. start() sets that pair; look() then emits gone or changed only when something differs
 * from the last look. A loss leaves the pair untouched, so that a return can be told from another
 * network.
 */
#include "host/network_watch.h"

#include "base/dispatch.h"
#include "base/ipv4_address.h"
#include "host/default_gateway.h"

namespace brindock::host
{

NetworkWatch::NetworkWatch(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(kPeriod);
    brindock::bind(&m_timer, &QTimer::timeout, this, [this] { look(); });
}

void NetworkWatch::start(const QHostAddress& gateway, const QHostAddress& local, bool gatewayGiven)
{
    m_gateway = gateway;
    m_local = local;
    m_gatewayGiven = gatewayGiven;
    m_lost = false;
    m_timer.start();
}

void NetworkWatch::stop()
{
    m_timer.stop();
    m_lost = false;
}

void NetworkWatch::look()
{
    QString problem;
    QHostAddress gateway = m_gateway;
    if (!m_gatewayGiven) {
        const auto found = findDefaultGateway(&problem);
        gateway = found ? found->address : QHostAddress();
    }
    // Without a gateway the local address stays null too, and problem keeps the reason
    // findDefaultGateway gave.
    const QHostAddress local = gateway.isNull() ? QHostAddress() : localAddressTowards(gateway);
    if (!gateway.isNull() && local.isNull())
        problem = QStringLiteral("no route to the gateway %1").arg(dottedAddress(gateway));
    if (gateway.isNull() || local.isNull()) {
        if (!m_lost) {
            m_lost = true;
            emit gone(problem);
        }
        return;
    }
    if (gateway == m_gateway && local == m_local && !m_lost)
        return;
    // Compared before the members are overwritten; true here only after a loss, since an unchanged
    // pair has otherwise returned above.
    const bool same = gateway == m_gateway && local == m_local;
    const QString now = QStringLiteral("the default gateway %1, this machine %2")
                            .arg(dottedAddress(gateway), dottedAddress(local));
    m_gateway = gateway;
    m_local = local;
    // Cleared before the signal, so that a slot asking lost() gets the new state.
    m_lost = false;
    emit changed(same ? QStringLiteral("back: %1").arg(now)
                      : QStringLiteral("another one: %1, no longer what was mapped on").arg(now));
}

} // namespace brindock::host
