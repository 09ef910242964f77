#pragma once

#include "base/named_color.h"
#include "host/host_session.h"

#include <QList>
#include <QString>

namespace brindock::host
{

// The colour of a step's LED: Working yellow as scanning, Done lime as a link made, Failed maroon, as
// the main window's LEDs; Waiting silver, a LED not lit yet, which the eye tells from Failed's dark red
// on the Host window's blue (the main window's red for it is too close to maroon there).
NamedColor stepColour(StepState state);

// The step's state as a word: "waiting", "working", "done", "failed".
QString stepName(StepState state);

// The verdict as one word for scripts: "pending", "reachable", "behind-another-nat",
// "no-router-answer", "port-taken", "no-stun-answer", "failed".
QString verdictWord(Verdict verdict);

// What the hairpin says of the game, for the Host window under a Reachable verdict: the verdict tells
// that the port reaches this machine, this whether the game itself answered through the router.
// Empty for any other verdict, or while the hairpin is not known.
QString hairpinAdvice(const HostStatus& status);

// One line of the host's status, as headless `status` prints it: "name: value".
struct StatusField {
    QString name;
    QString value;

    friend bool operator==(const StatusField&, const StatusField&) = default;
};

// The host's fields, in order: hosting, router, udp6112, tcp6112, external, public, verdict, join,
// hairpin, steps. Values are as the session gives them: what came from outside (the router's and the
// STUN server's words, a typed name) is escaped there already, once: a front end escapes only what is
// left (base/escaped_text.h, escapeControlsLeft). `join` is the address with its condition where it
// has one ("44.100.0.2 — if you have forwarded UDP and TCP 6112 to this machine"): its first word is
// the address.
QList<StatusField> hostStatusFields(const HostStatus& status, bool stopping);

} // namespace brindock::host
