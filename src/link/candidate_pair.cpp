/*
 * Turns the two sides' candidate lists into the ordered list of pairs to try. formPairs() asks
 * baseCandidate() for one local candidate per path (socket or relay) and address family, joins it
 * with the remote candidates of that family it may reach, and ranks the result by pairPriority().
 * Nothing is kept between calls.
 */
#include "link/candidate_pair.h"

#include "host/address_kind.h"

#include <algorithm>

namespace brindock::link
{

QString CandidatePair::toString() const
{
    return QStringLiteral("%1 -> %2").arg(local.toString(), remote.toString());
}

quint64 pairPriority(quint32 controlling, quint32 controlled)
{
    // Widened to 64 bits before the shift. With controlling 100 and controlled 50 the result is
    // 50·2^32 + 200 + 1; swapped, it is one less, so the two cases stay distinct.
    const quint64 low = std::min(controlling, controlled);
    const quint64 high = std::max(controlling, controlled);
    return (low << 32) + 2 * high + (controlling > controlled ? 1 : 0);
}

bool reachableThroughRelay(const Candidate& remote)
{
    if (remote.address.protocol() == QAbstractSocket::IPv4Protocol)
        return !host::isPrivateOrShared(remote.address);
    // fc00::/7, unique local; link-local and loopback are no candidates at all.
    const bool uniqueLocal = (remote.address.toIPv6Address()[0] & 0xfe) == 0xfc;
    return !uniqueLocal && !remote.address.isLinkLocal() && !remote.address.isLoopback();
}

Candidate baseCandidate(const QList<Candidate>& local, bool relay,
                        QAbstractSocket::NetworkLayerProtocol family)
{
    Candidate best;
    bool found = false;
    // A host candidate wins over a mapped or reflexive one even of higher priority; otherwise
    // priority decides, and the first stays on a tie. Relayed candidates share one kind, so among
    // them priority alone counts.
    for (const Candidate& c : local) {
        if ((c.kind == Candidate::Kind::Relayed) != relay || c.address.protocol() != family)
            continue;
        // A host candidate stands for the socket before the addresses the socket is seen at.
        const bool better = !found ||
                            (c.kind == Candidate::Kind::Host && best.kind != Candidate::Kind::Host) ||
                            ((c.kind == Candidate::Kind::Host) == (best.kind == Candidate::Kind::Host) &&
                             c.priority > best.priority);
        if (better) {
            best = c;
            found = true;
        }
    }
    return best;
}

QList<CandidatePair> formPairs(const QList<Candidate>& local, const QList<Candidate>& remote,
                               bool controlling)
{
    QList<CandidatePair> pairs;
    for (const bool relay : {false, true}) {
        for (const auto family : {QAbstractSocket::IPv6Protocol, QAbstractSocket::IPv4Protocol}) {
            const Candidate base = baseCandidate(local, relay, family);
            if (base.address.isNull())
                continue;
            for (const Candidate& r : remote) {
                if (r.address.protocol() != family || r.port == 0 || (relay && !reachableThroughRelay(r)))
                    continue;
                // The controlling side's priority goes first: the local one when this side
                // controls, the remote one otherwise.
                CandidatePair pair{base, r,
                                   controlling ? pairPriority(base.priority, r.priority)
                                               : pairPriority(r.priority, base.priority)};
                // The same remote address and port twice (a reflexive address that is also a host
                // address): the more preferred pair is kept.
                const auto same = std::find_if(pairs.begin(), pairs.end(), [&](const CandidatePair& p) {
                    return p.local == pair.local && p.remote.address == r.address && p.remote.port == r.port;
                });
                // Only pairs with the same base are compared, so a remote address may appear once
                // through the socket and once through the relay.
                if (same == pairs.end())
                    pairs.append(pair);
                else if (same->priority < pair.priority)
                    *same = pair;
            }
        }
    }
    // Stable, so pairs of equal priority keep the order they were formed in: socket before relay,
    // and IPv6 before IPv4 within each.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const CandidatePair& a, const CandidatePair& b) { return a.priority > b.priority; });
    return pairs;
}

} // namespace brindock::link
