/*
 * Turns the session's enums and HostStatus into colours, words and the ordered name and value
 * pairs of the status print. hostStatusFields builds its values from stepName, verdictWord and the
 * two local helpers, while stepColour and hairpinAdvice serve the window on their own. Nothing
 * here keeps state or changes the status it is given. Text the session has already written is
 * passed on as it stands, and stock words fill in where a field is empty.
 */
#include "host/host_status_text.h"

#include "host/port_mapper.h"

namespace brindock::host
{

NamedColor stepColour(StepState state)
{
    switch (state) {
    case StepState::Waiting:
        return NamedColor::clSilver;
    case StepState::Working:
        return NamedColor::clYellow;
    case StepState::Done:
        return NamedColor::clLime;
    case StepState::Failed:
        return NamedColor::clMaroon;
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler that
    // warns of unhandled enumerators can point here when StepState grows.
    return NamedColor::clSilver;
}

QString stepName(StepState state)
{
    switch (state) {
    case StepState::Waiting:
        return QStringLiteral("waiting");
    case StepState::Working:
        return QStringLiteral("working");
    case StepState::Done:
        return QStringLiteral("done");
    case StepState::Failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("waiting");
}

// Scripts compare these words, so a changed spelling breaks them even though the program still
// builds.
QString verdictWord(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pending:
        return QStringLiteral("pending");
    case Verdict::Reachable:
        return QStringLiteral("reachable");
    case Verdict::BehindAnotherNat:
        return QStringLiteral("behind-another-nat");
    case Verdict::NoRouterAnswer:
        return QStringLiteral("no-router-answer");
    case Verdict::PortTaken:
        return QStringLiteral("port-taken");
    case Verdict::NoStunAnswer:
        return QStringLiteral("no-stun-answer");
    case Verdict::Failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("pending");
}

QString hairpinAdvice(const HostStatus& status)
{
    if (status.verdict != Verdict::Reachable || status.hairpin.isEmpty())
        return {};
    // The match is exact: any other text that is not empty gets the advice to start the game.
    if (status.hairpin == QLatin1String("checked"))
        return QStringLiteral("The game answered through the router: joiners can reach it.");
    return QStringLiteral("The game has not answered through the router yet: start it and open a LAN game "
                          "in it. Some routers never pass this check; a joiner's try then tells.");
}

namespace
{

QString orNone(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("none") : text;
}

QString mappingText(const PortMapping& mapping)
{
    // The session's own wording wins, since it can hold the lease or the reason for a failure.
    // Without it, a mapping on port 6112 reads "mapped to external port 6112".
    if (!mapping.text.isEmpty())
        return mapping.text;
    return mapping.mapped ? QStringLiteral("mapped to external port %1").arg(mapping.externalPort)
                          : QStringLiteral("not mapped");
}

} // namespace

QList<StatusField> hostStatusFields(const HostStatus& status, bool stopping)
{
    // No gateway, or no protocol, is only a failure once the router's step is over: until then the
    // search is on.
    const bool searching = status.routerStep == StepState::Waiting || status.routerStep == StepState::Working;
    QString router = QStringLiteral("searching");
    // With no gateway and the step still Waiting or Working, the value stays "searching". Once the
    // step is Done or Failed, the same empty gateway reads "no gateway found".
    if (!status.gateway.isEmpty() || !searching) {
        router = status.gateway.isEmpty() ? QStringLiteral("no gateway found") : status.gateway;
        // A protocol of None is treated the same way: "searching" follows the gateway while the
        // step runs, and protocolName's word for None only after it.
        router += QStringLiteral(", ") + (searching && status.protocol == RouterProtocol::None
                                              ? QStringLiteral("searching")
                                              : protocolName(status.protocol));
        if (!status.localAddress.isEmpty())
            router += QStringLiteral(" (this machine %1)").arg(status.localAddress);
    }
    QString verdict = verdictWord(status.verdict);
    if (!status.verdictText.isEmpty())
        verdict += QStringLiteral(": ") + status.verdictText;
    // Readers may rely on the order and the names. In join the address comes before the dash, so
    // that it can be cut off as the first word; "none" stands there only when address and
    // condition are both empty.
    return {
        {QStringLiteral("hosting"), stopping ? QStringLiteral("stopping") : QStringLiteral("on")},
        {QStringLiteral("router"), router},
        {QStringLiteral("udp6112"), mappingText(status.udp)},
        {QStringLiteral("tcp6112"), mappingText(status.tcp)},
        {QStringLiteral("external"), orNone(status.routerExternalAddress)},
        {QStringLiteral("public"), orNone(status.publicAddress)},
        {QStringLiteral("verdict"), verdict},
        {QStringLiteral("join"),
         status.joinCondition.isEmpty()
             ? orNone(status.joinAddress)
             : status.joinAddress + QStringLiteral(" \u2014 ") + status.joinCondition},
        {QStringLiteral("hairpin"), status.hairpin.isEmpty() ? QStringLiteral("unknown") : status.hairpin},
        {QStringLiteral("steps"), QStringLiteral("router %1, mapping %2, public %3, verdict %4")
                                      .arg(stepName(status.routerStep), stepName(status.mappingStep),
                                           stepName(status.publicStep), stepName(status.verdictStep))},
    };
}

} // namespace brindock::host
