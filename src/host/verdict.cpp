/*
 * Turns the facts gathered while opening the port into one verdict, a text for the player and,
 * where one is known, an address for joiners. decideVerdict() is a chain of early returns, from no
 * gateway at all to fully reachable; a test may rely on the cases above it having returned, so
 * their order matters. The helpers supply shared sentences and attach an address together with the
 * condition under which it works. No state is kept between calls.
 */
#include "host/verdict.h"

#include "base/ipv4_address.h"
#include "host/address_kind.h"

namespace brindock::host
{

namespace
{

QString anotherNatAdvice()
{
    return QStringLiteral("Opening the port on this router does not reach the internet, and no setting here "
                          "changes that. What still works: a VPN that every player joins (then joiners use "
                          "this machine's VPN address), or asking the internet provider for a public IPv4 "
                          "address (often an option of the contract).");
}

// A device that answered though it is not the router: its word opens nothing on the way in.
QString otherDeviceText(const VerdictFacts& facts)
{
    // Empty when no such device answered, so callers can put it in front of their own text without
    // a test.
    if (facts.otherDevice.isEmpty())
        return {};
    return QStringLiteral(
               "A UPnP device at %1 answered and said it opened the port, but it is not the router "
               "(the default gateway is %2), so it opens nothing on the way in; what it opened is "
               "taken back. ")
        .arg(facts.otherDevice, facts.gateway);
}

// The address to give where it reaches the game only on a condition, and the sentence that says so.
VerdictOutcome withJoinAddress(VerdictOutcome outcome, const QHostAddress& address, const QString& condition)
{
    // A null address leaves the outcome as it was, so callers can pass whatever they know.
    if (address.isNull())
        return outcome;
    outcome.joinAddress = dottedAddress(address);
    outcome.joinCondition = condition;
    outcome.text += QStringLiteral(" Joiners type %1 \u2014 %2.").arg(outcome.joinAddress, condition);
    return outcome;
}

QString forwardedByHand(const QString& port)
{
    return QStringLiteral("if you have forwarded UDP and TCP %1 to this machine").arg(port);
}

QString noOtherNat()
{
    return QStringLiteral("if no other NAT is in front of the router");
}

// What the internet sees, else what the router says it is outside; null when neither is known, or
// when the router's own address is private or shared (it reaches no one outside).
QHostAddress knownOutside(const VerdictFacts& facts)
{
    // STUN wins over the router's own word because it shows the address left after every NAT on
    // the way out.
    if (facts.stunAnswered)
        return facts.publicAddress;
    if (!facts.routerExternal.isNull() && !isPrivateOrShared(facts.routerExternal))
        return facts.routerExternal;
    return {};
}

} // namespace

VerdictOutcome decideVerdict(const VerdictFacts& facts)
{
    const QString port = QString::number(facts.gamePort);
    if (!facts.gatewayFound) {
        return {Verdict::Failed,
                QStringLiteral("No default gateway: %1. Is this machine connected to a network?")
                    .arg(facts.gatewayProblem.isEmpty() ? QStringLiteral("none in the routing table")
                                                        : facts.gatewayProblem),
                {}};
    }
    // Tested before bothMapped, since a taken port would otherwise be reported as a plain refusal.
    if (facts.portTaken) {
        // A named holder brings its own commas, giving "to another machine, X, and joiners";
        // without a name the sentence runs on with none.
        const QString who = facts.holder.isEmpty() ? QStringLiteral("another machine")
                                                   : QStringLiteral("another machine, %1,").arg(facts.holder);
        return {Verdict::PortTaken,
                QStringLiteral("Port %1 is already mapped on the router to %2 and joiners can only reach one "
                               "machine on %1. End the game or the program that holds it there, or remove "
                               "that mapping in the router's settings, then press Reset.")
                    .arg(port, who),
                {}};
    }
    // Forwarded by hand, the port reaches the game at the address outside, when one is known.
    if (!facts.routerAnswered) {
        // When another device opened the port, the player reads why that does not count before
        // being told to forward it by hand.
        return withJoinAddress(
            {Verdict::NoRouterAnswer,
             otherDeviceText(facts) +
                 QStringLiteral(
                     "The router did not answer (PCP, NAT-PMP and UPnP are off or missing), so it "
                     "opens no port on request. Forward UDP and TCP %1 to this machine (%2) in the "
                     "router's settings, or turn UPnP on there and press Reset.")
                     .arg(port, facts.localAddress),
             {}},
            knownOutside(facts), forwardedByHand(port));
    }
    if (!facts.bothMapped) {
        // All three values go in with one arg() call, so a percent sign in the router's words is
        // not taken for a place marker.
        return withJoinAddress(
            {Verdict::Failed,
             otherDeviceText(facts) +
                 QStringLiteral(
                     "The router answered but did not open UDP and TCP %1 (%2). Forward them to this "
                     "machine (%3) in the router's settings.")
                     .arg(port, facts.routerRefusal, facts.localAddress),
             {}},
            knownOutside(facts), forwardedByHand(port));
    }
    // Decides without STUN: a private or shared address cannot be reached from the internet, so no
    // join address is given even though both ports are mapped.
    if (!facts.routerExternal.isNull() && isPrivateOrShared(facts.routerExternal)) {
        return {
            Verdict::BehindAnotherNat,
            QStringLiteral("The router's own external address is %1, a private or shared one: the router "
                           "is behind another NAT (the provider's carrier-grade NAT or a second router). ")
                    .arg(dottedAddress(facts.routerExternal)) +
                anotherNatAdvice(),
            {}};
    }
    if (!facts.stunAnswered) {
        // Here the router's address is either null or public, the private case having returned
        // above.
        const QString known = facts.routerExternal.isNull()
                                  ? QString()
                                  : QStringLiteral(" The router says its external address is %1.")
                                        .arg(dottedAddress(facts.routerExternal));
        const QString stun =
            facts.stunUnusable.isEmpty()
                ? QStringLiteral("the STUN server did not answer")
                : QStringLiteral("the STUN server's answer was unusable (%1)").arg(facts.stunUnusable);
        // Nothing outside has confirmed the router's address, so it is given only with a
        // condition. When it is null, the text goes out without an address.
        return withJoinAddress(
            {Verdict::NoStunAnswer,
             QStringLiteral(
                 "UDP and TCP %1 are open on the router, but %2, so the public address is not known.")
                     .arg(port, stun) +
                 known,
             {}},
            facts.routerExternal, noOtherNat());
    }
    // STUN saw an address, but there is none from the router to compare it with, so another NAT
    // cannot be ruled out. The verdict is Failed although both ports are mapped.
    if (facts.routerExternal.isNull()) {
        return withJoinAddress(
            {Verdict::Failed,
             QStringLiteral("UDP and TCP %1 are open on the router, but it did not say its external "
                            "address, so it is not known whether another NAT is in front of it. The "
                            "internet sees this machine as %2.")
                 .arg(port, dottedAddress(facts.publicAddress)),
             {}},
            facts.publicAddress, noOtherNat());
    }
    // Compared as 32-bit IPv4 numbers, so an IPv4-mapped IPv6 form equals the plain one.
    if (facts.routerExternal.toIPv4Address() != facts.publicAddress.toIPv4Address()) {
        return {Verdict::BehindAnotherNat,
                QStringLiteral("The router says its external address is %1, but the internet sees this "
                               "machine as %2: the router is behind another NAT (the provider's "
                               "carrier-grade NAT or a second router). ")
                        .arg(dottedAddress(facts.routerExternal), dottedAddress(facts.publicAddress)) +
                    anotherNatAdvice(),
                {}};
    }
    // Router and STUN agree, so this is the one case where the address goes out without a
    // condition.
    const QString address = dottedAddress(facts.publicAddress);
    return {Verdict::Reachable, QStringLiteral("Joiners type %1").arg(address), address};
}

QString renewalFailedText(quint16 gamePort)
{
    return QStringLiteral("The router no longer answers the renewal of port %1: the opening ends with its "
                          "lease. Hosting keeps asking; check the router.")
        .arg(gamePort);
}

QString verdictName(Verdict verdict)
{
    // There is no default label, so compilers that check enum switches can point out a Verdict
    // value not named here.
    switch (verdict) {
    case Verdict::Pending:
        return QStringLiteral("Pending");
    case Verdict::Reachable:
        return QStringLiteral("Reachable");
    case Verdict::BehindAnotherNat:
        return QStringLiteral("BehindAnotherNat");
    case Verdict::NoRouterAnswer:
        return QStringLiteral("NoRouterAnswer");
    case Verdict::PortTaken:
        return QStringLiteral("PortTaken");
    case Verdict::NoStunAnswer:
        return QStringLiteral("NoStunAnswer");
    case Verdict::Failed:
        return QStringLiteral("Failed");
    }
    return {};
}

} // namespace brindock::host
