/*
 * Ranks an address by kind and writes it as text: candidatePriority() packs the type preference,
 * the local preference and the component into one number, so a better kind beats any local
 * preference.
 */
#include "link/candidate.h"

namespace brindock::link
{

QString kindName(Candidate::Kind kind)
{
    switch (kind) {
    case Candidate::Kind::Host:
        return QStringLiteral("host");
    case Candidate::Kind::ServerReflexive:
        return QStringLiteral("reflexive");
    case Candidate::Kind::Mapped:
        return QStringLiteral("mapped");
    case Candidate::Kind::Relayed:
        return QStringLiteral("relayed");
    }
    return QStringLiteral("unknown");
}

quint32 typePreference(Candidate::Kind kind)
{
    switch (kind) {
    case Candidate::Kind::Host:
        return 126;
    case Candidate::Kind::Mapped:
        return 110;
    case Candidate::Kind::ServerReflexive:
        return 100;
    case Candidate::Kind::Relayed:
        return 0;
    }
    return 0;
}

quint32 candidatePriority(Candidate::Kind kind, quint16 localPreference, quint8 componentId)
{
    // Component 0 is taken as 1, since 256 - 0 would spill into the local preference's bits. A
    // host with preference 65535 gets 126·2^24 + 65535·256 + 255 = 2130706431.
    const quint32 component = componentId == 0 ? 1 : componentId;
    return (typePreference(kind) << 24) + (quint32(localPreference) << 8) + (256 - component);
}

QString Candidate::toString() const
{
    // An IPv4-mapped address is written as the IPv4 address it stands for.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    const QString host = isV4 ? QHostAddress(v4).toString() : QStringLiteral("[%1]").arg(address.toString());
    return QStringLiteral("%1 %2:%3").arg(kindName(kind), host).arg(port);
}

} // namespace brindock::link
