#pragma once

#include <QHostAddress>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace brindock::link
{

// One path a QUIC connection's packets take: a label the caller keeps (which socket, which relay),
// with the local and remote addresses the connection names the path by. Two paths of one connection
// must differ in their local address or port; where they share a socket, the caller gives each a
// local address of its own (a label address) and sends by the label.
struct PathId {
    quint32 label = 0;
    QHostAddress localAddress;
    quint16 localPort = 0;
    QHostAddress remoteAddress;
    quint16 remotePort = 0;

    bool sameAddresses(const PathId& other) const
    {
        return localAddress == other.localAddress && localPort == other.localPort &&
               remoteAddress == other.remoteAddress && remotePort == other.remotePort;
    }
    friend bool operator==(const PathId& a, const PathId& b)
    {
        return a.label == b.label && a.sameAddresses(b);
    }
    QString toString() const;
};

} // namespace brindock::link

Q_DECLARE_METATYPE(brindock::link::PathId)
