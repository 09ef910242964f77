#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

namespace brindock::host
{

// Whether the network a session mapped on is still there. Every few seconds it looks at the default
// gateway and this machine's address towards it (the routing table only: nothing goes on the wire,
// nothing waits) and tells when they are gone, when they are back as they were, and when another
// network is there instead.
class NetworkWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPeriod{3000};

    explicit NetworkWatch(QObject* parent = nullptr);

    // Watches the network of this gateway and this machine's address; a gateway that was given (not
    // found in the routing table) stays the one looked at.
    void start(const QHostAddress& gateway, const QHostAddress& local, bool gatewayGiven);
    void stop();
    // Gone at the last look, and not yet back.
    bool lost() const { return m_lost; }

signals:
    void gone(const QString& why);     // "no default route in /proc/net/route"
    void changed(const QString& what); // back as it was after gone, or another network: what it is
                                       // now ("the default gateway 192.168.1.1, this machine ...")

private:
    void look();

    QTimer m_timer;
    QHostAddress m_gateway;
    QHostAddress m_local;
    bool m_gatewayGiven = false;
    bool m_lost = false;
};

} // namespace brindock::host
