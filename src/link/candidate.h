#pragma once

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

namespace brindock::link
{

// One address and port at which a side of the link may be reached, as the connectivity checks try
// it (RFC 8445's candidate): where it comes from and how much it is preferred.
struct Candidate {
    enum class Kind : quint8 {
        Host,            // an address of one of this machine's interfaces
        ServerReflexive, // the public address and port a STUN server saw
        Mapped,          // a port the own router opened on request (PCP, NAT-PMP, UPnP)
        Relayed,         // an address of the TURN relay
    };

    QHostAddress address;
    quint16 port = 0;
    Kind kind = Kind::Host;
    quint32 priority = 0;

    friend bool operator==(const Candidate& a, const Candidate& b)
    {
        return a.address == b.address && a.port == b.port && a.kind == b.kind && a.priority == b.priority;
    }

    // "host 192.0.2.1:6112" or "relayed [2001:db8::1]:49152": for the console and status.
    QString toString() const;
};

// The name of a kind as toString() writes it.
QString kindName(Candidate::Kind kind);

// RFC 8445 §5.1.2.1's recommended type preference of each kind: direct addresses first, the relay
// last. A mapping on the own router reaches as far as a STUN server's and needs no keep-alive
// through a NAT that may change, so it goes between the host and the reflexive kinds.
quint32 typePreference(Candidate::Kind kind);

// RFC 8445 §5.1.2.1: (2^24)·type preference + (2^8)·local preference + (256 − component id).
// localPreference ranks the addresses of one kind (65535 the most preferred); componentId is 1 for
// the one component a link has.
quint32 candidatePriority(Candidate::Kind kind, quint16 localPreference, quint8 componentId = 1);

} // namespace brindock::link
