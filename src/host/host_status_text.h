#pragma once

#include "base/named_color.h"
#include "host/host_session.h"

#include <QList>
#include <QString>

namespace brindock::host
{

// The colour of a step's LED: the main window's colours for the same meaning, Waiting red as a LED
// not yet active, Working yellow as scanning, Done lime as a link made, Failed maroon.
NamedColor stepColour(StepState state);

// The step's state as a word: "waiting", "working", "done", "failed".
QString stepName(StepState state);

// The verdict as one word for scripts: "pending", "reachable", "behind-another-nat",
// "no-router-answer", "port-taken", "no-stun-answer", "failed".
QString verdictWord(Verdict verdict);

// One line of the host's status, as headless `status` prints it: "name: value".
struct StatusField {
    QString name;
    QString value;

    friend bool operator==(const StatusField&, const StatusField&) = default;
};

// The host's fields, in order: hosting, router, udp6112, tcp6112, external, public, verdict, join,
// hairpin, steps. Values are as the session gives them: what came from outside (the router's and the
// STUN server's words, a typed name) is escaped there already, once: a front end escapes only what is
// left (base/escaped_text.h, escapeControlsLeft).
QList<StatusField> hostStatusFields(const HostStatus& status, bool stopping);

} // namespace brindock::host
