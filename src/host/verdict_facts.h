#pragma once

#include <QHostAddress>
#include <QString>

namespace brindock::host
{

// What the steps found out, for the verdict.
struct VerdictFacts {
    bool gatewayFound = false;
    QString gateway;        // the default gateway's address, when found
    QString gatewayProblem; // why no gateway, when not found
    QString localAddress;   // this machine's address towards the router
    quint16 gamePort = 6112;
    bool routerAnswered = false; // PCP, NAT-PMP or UPnP answered at all, from the gateway
    QString otherDevice;         // a device that is not the gateway answered and mapped the port: its address
    bool bothMapped = false;     // UDP and TCP on the game's port
    bool portTaken = false; // the game's port is mapped to another machine (or only another port granted)
    QString holder;         // that machine, when the router told it
    QString routerRefusal;  // why the router mapped nothing, when it answered and no port was taken
    QHostAddress routerExternal; // the router's external address; null when it did not say
    bool stunAnswered = false;
    QString stunUnusable;       // the STUN server answered with nothing of use (not stunAnswered): why
    QHostAddress publicAddress; // what STUN saw
};

} // namespace brindock::host
