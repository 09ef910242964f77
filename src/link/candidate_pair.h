#pragma once

#include "link/candidate.h"

#include <QList>
#include <QString>
#include <QtGlobal>

namespace brindock::link
{

// A local and a remote candidate the checks try together. The local one stands for where the packets
// leave: the link's socket (one candidate per family stands for it, since the socket is bound to
// every address and the system picks the source) or the relay.
struct CandidatePair {
    Candidate local;
    Candidate remote;
    quint64 priority = 0;

    bool relayed() const
    {
        return local.kind == Candidate::Kind::Relayed || remote.kind == Candidate::Kind::Relayed;
    }
    bool ipv6() const { return remote.address.protocol() == QAbstractSocket::IPv6Protocol; }
    friend bool operator==(const CandidatePair& a, const CandidatePair& b)
    {
        return a.local == b.local && a.remote == b.remote;
    }
    // "host 192.0.2.1:5000 -> reflexive 198.51.100.7:6000".
    QString toString() const;
};

// RFC 8445 §6.1.2.3: 2^32·min(G, D) + 2·max(G, D) + (G > D ? 1 : 0), G the controlling side's
// candidate's priority and D the controlled side's, so that both sides rank the pairs alike.
quint64 pairPriority(quint32 controlling, quint32 controlled);

// The local candidate that stands for a base: the best one of the family on the socket, or the best
// relayed one. Null address when there is none.
Candidate baseCandidate(const QList<Candidate>& local, bool relay,
                        QAbstractSocket::NetworkLayerProtocol family);

// Whether a relay on the internet can reach the remote candidate: not a private, shared, link-local
// or unique-local address (a relay that tries one gets "network unreachable" and may drop the
// allocation's traffic). The relayed base pairs only with these, and they are the peer addresses
// the relay needs permissions for.
bool reachableThroughRelay(const Candidate& remote);

// Every pair of a local base and a remote candidate of the same family, each once, the most
// preferred first. Server-reflexive and mapped local candidates pair as the socket they belong to
// (their packets are the socket's), so they add no pair of their own. The relayed base pairs only with
// what the relay can reach.
QList<CandidatePair> formPairs(const QList<Candidate>& local, const QList<Candidate>& remote,
                               bool controlling);

} // namespace brindock::link
