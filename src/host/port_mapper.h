#pragma once

#include "host/host_session.h"
#include "host/transport.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>

namespace brindock::host
{

// What a router said to one mapping request.
struct MapOutcome {
    enum class Kind {
        Mapped,    // the port asked for, mapped to this machine
        OtherPort, // mapped, but to another external port (the one asked for is taken)
        Taken,     // refused: the port is mapped to another machine (holder, when the router names it)
        Refused,   // refused for another reason (detail)
        NoAnswer,  // the protocol is not spoken here (no answer, nothing listens, or "unsupported")
    };
    Kind kind = Kind::NoAnswer;
    quint16 externalPort = 0;
    quint32 lifetime = 0;         // seconds, as granted
    QHostAddress externalAddress; // where the answer names it (PCP)
    QString holder;               // Taken: the machine that holds the port, when told
    QString detail;               // Refused and NoAnswer: what the router said, in words
    bool nothingListens = false;  // NoAnswer: the router refused the protocol's port (ICMP)
    bool unsure = false; // NoAnswer: the request went out and was given up on: the router may yet make it
};

struct UnmapOutcome {
    bool removed = false;
    QString detail; // why not
};

struct AddressOutcome {
    QHostAddress address; // null when not told
    QString detail;       // why not
};

// One router protocol. Each call ends with its callback, once, on a later pass of the loop; none
// blocks. Deleting the mapper ends what is under way without calling back.
class PortMapper : public QObject
{
    Q_OBJECT
public:
    using MapDone = std::function<void(const MapOutcome&)>;
    using UnmapDone = std::function<void(const UnmapOutcome&)>;
    using AddressDone = std::function<void(const AddressOutcome&)>;

    using QObject::QObject;

    virtual RouterProtocol protocol() const = 0;
    // The device that answers for the protocol: the gateway for PCP and NAT-PMP; for UPnP the one whose
    // control address was found (null before). Its word is the router's only when it is the gateway.
    virtual QHostAddress device() const = 0;
    // Maps external `port` to this machine's `port` (again: a renewal) for `lease` seconds.
    virtual void map(Transport transport, quint16 port, quint32 lease, MapDone done) = 0;
    // Removes what map() made for this internal port, granted at externalPort.
    virtual void unmap(Transport transport, quint16 port, quint16 externalPort, UnmapDone done) = 0;
    // The router's own external address.
    virtual void externalAddress(AddressDone done) = 0;
    // Starts what can be done before the mapper's turn (UPnP's discovery), so that its turn is short.
    virtual void prepare() {}
};

QString protocolName(RouterProtocol protocol);

} // namespace brindock::host
