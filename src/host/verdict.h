#pragma once

#include "host/host_session.h"
#include "host/verdict_facts.h"

#include <QHostAddress>
#include <QString>

namespace brindock::host
{

struct VerdictOutcome {
    Verdict verdict = Verdict::Pending;
    QString text;            // the sentences for the player
    QString joinAddress;     // what joiners type, where an address is known that may reach the game
    QString joinCondition{}; // when it reaches it only if the player has done or checked something:
                             // "if you have forwarded UDP and TCP 6112 to this machine"; empty when Reachable
};

// Whether joiners can reach the game, and what the host can do when they cannot.
VerdictOutcome decideVerdict(const VerdictFacts& facts);

// The verdict that follows when the router stops answering the renewals of what it mapped.
QString renewalFailedText(quint16 gamePort);

// The verdict's name as the console and `status` show it: "Reachable", "BehindAnotherNat", ...
QString verdictName(Verdict verdict);

} // namespace brindock::host
