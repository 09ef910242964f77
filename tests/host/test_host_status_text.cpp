// The host's status as the front ends print and show it: every field of a session that got as far
// as a verdict, and of one that has found nothing yet; the LED colour of each step.
#include "host/host_status_text.h"
#include "host/port_mapper.h"

#include <QTest>

using namespace brindock::host;

Q_DECLARE_METATYPE(brindock::host::Verdict)

class TestHostStatusText : public QObject
{
    Q_OBJECT
private slots:
    void fields_data()
    {
        QTest::addColumn<bool>("reached");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("noGateway");
        QTest::addColumn<QStringList>("expected");
        // Nothing found: the router's field and the steps tell a search still on from one that failed.
        const auto nothingFound = [](const QString& router, const QString& steps) {
            return QStringList{
                "hosting: on",      router,         "udp6112: not mapped", "tcp6112: not mapped",
                "external: none",   "public: none", "verdict: pending",    "join: none",
                "hairpin: unknown", steps};
        };
        QTest::newRow("nothing found yet")
            << false << false << false
            << nothingFound(
                   QStringLiteral("router: searching"),
                   QStringLiteral("steps: router waiting, mapping waiting, public waiting, verdict waiting"));
        QTest::newRow("gateway found, the router not answered yet")
            << false << false << false
            << nothingFound(
                   QStringLiteral("router: 192.168.1.1, searching (this machine 192.168.1.10)"),
                   QStringLiteral("steps: router working, mapping waiting, public working, verdict waiting"));
        QTest::newRow("no gateway") << false << false << true
                                    << nothingFound(QStringLiteral("router: no gateway found, none"),
                                                    QStringLiteral("steps: router failed, mapping failed, "
                                                                   "public failed, verdict failed"));
        QTest::newRow("reachable, stopping")
            << true << true << false
            << QStringList{"hosting: stopping",
                           "router: 192.168.1.1, NAT-PMP (this machine 192.168.1.10)",
                           "udp6112: UDP 6112 mapped to 192.168.1.10:6112 (lease 7200 s)",
                           "tcp6112: mapped to external port 6112",
                           "external: 203.0.113.7",
                           "public: 203.0.113.7",
                           "verdict: reachable: Joiners type 203.0.113.7",
                           "join: 203.0.113.7",
                           "hairpin: not checked from outside",
                           "steps: router done, mapping done, public working, verdict failed"};
    }
    void fields()
    {
        QFETCH(bool, reached);
        QFETCH(bool, stopping);
        QFETCH(bool, noGateway);
        QFETCH(QStringList, expected);
        HostStatus status;
        if (QByteArray(QTest::currentDataTag()).startsWith("gateway found")) {
            status.gateway = "192.168.1.1";
            status.localAddress = "192.168.1.10";
            status.routerStep = status.publicStep = StepState::Working;
        }
        if (noGateway)
            status.routerStep = status.mappingStep = status.publicStep = status.verdictStep =
                StepState::Failed;
        if (reached) {
            status.gateway = "192.168.1.1";
            status.localAddress = "192.168.1.10";
            status.protocol = RouterProtocol::NatPmp;
            status.udp = {true, 6112, 7200, "UDP 6112 mapped to 192.168.1.10:6112 (lease 7200 s)"};
            status.tcp = {true, 6112, 7200, QString()}; // a mapping without a line of its own
            status.routerExternalAddress = "203.0.113.7";
            status.publicAddress = "203.0.113.7";
            status.verdict = Verdict::Reachable;
            status.verdictText = "Joiners type 203.0.113.7";
            status.joinAddress = "203.0.113.7";
            status.hairpin = "not checked from outside";
            status.routerStep = StepState::Done;
            status.mappingStep = StepState::Done;
            status.publicStep = StepState::Working;
            status.verdictStep = StepState::Failed;
        }
        QStringList lines;
        for (const StatusField& field : hostStatusFields(status, stopping))
            lines << field.name + ": " + field.value;
        QCOMPARE(lines, expected);
    }

    // An address that reaches the game only on a condition is given with it; its first word is the
    // address, for scripts.
    void joinWithItsCondition()
    {
        HostStatus status;
        status.joinAddress = "44.100.0.2";
        status.joinCondition = "if you have forwarded UDP and TCP 6112 to this machine";
        QString join;
        for (const StatusField& field : hostStatusFields(status, false))
            if (field.name == "join")
                join = field.value;
        QCOMPARE(join,
                 QStringLiteral("44.100.0.2 \u2014 if you have forwarded UDP and TCP 6112 to this machine"));
        QCOMPARE(join.section(QLatin1Char(' '), 0, 0), status.joinAddress);
    }

    // Under a Reachable verdict the window says what the hairpin found of the game: the verdict alone
    // tells only that the port reaches this machine.
    void hairpinAdviceOnlyUnderReachable_data()
    {
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("hairpin");
        QTest::addColumn<QString>("advice");
        QTest::newRow("reachable, checked") << Verdict::Reachable << "checked"
                                            << "The game answered through the router: joiners can reach it.";
        QTest::newRow("reachable, not checked")
            << Verdict::Reachable << "not checked from outside"
            << "The game has not answered through the router yet: start it and open a LAN game in it. Some "
               "routers never pass this check; a joiner's try then tells.";
        QTest::newRow("reachable, not looked yet") << Verdict::Reachable << ""
                                                   << "";
        QTest::newRow("behind another NAT, checked") << Verdict::BehindAnotherNat << "checked"
                                                     << "";
        QTest::newRow("no STUN answer") << Verdict::NoStunAnswer << "not checked from outside"
                                        << "";
    }
    void hairpinAdviceOnlyUnderReachable()
    {
        QFETCH(Verdict, verdict);
        QFETCH(QString, hairpin);
        QFETCH(QString, advice);
        HostStatus status;
        status.verdict = verdict;
        status.hairpin = hairpin;
        QCOMPARE(hairpinAdvice(status), advice);
    }

    // Every verdict has a word of its own for scripts, and so has every protocol.
    void namesAreDistinct()
    {
        QSet<QString> verdicts;
        for (Verdict v :
             {Verdict::Pending, Verdict::Reachable, Verdict::BehindAnotherNat, Verdict::NoRouterAnswer,
              Verdict::PortTaken, Verdict::NoStunAnswer, Verdict::Failed})
            verdicts.insert(verdictWord(v));
        // A set drops duplicates, so two verdicts sharing a word would leave 6. A new enumerator
        // has to be added to the list above and to this number.
        QCOMPARE(verdicts.size(), 7);
        QSet<QString> protocols;
        for (RouterProtocol p :
             {RouterProtocol::None, RouterProtocol::Pcp, RouterProtocol::NatPmp, RouterProtocol::Upnp})
            protocols.insert(protocolName(p));
        QCOMPARE(protocols.size(), 4);
    }

    // The LEDs speak the main window's colours for yellow working, lime done, maroon failed; waiting
    // is silver, not the main window's red, which is hard to tell from maroon on the Host window's blue.
    void stepColours()
    {
        QCOMPARE(stepColour(StepState::Waiting), brindock::NamedColor::clSilver);
        QCOMPARE(stepColour(StepState::Working), brindock::NamedColor::clYellow);
        QCOMPARE(stepColour(StepState::Done), brindock::NamedColor::clLime);
        QCOMPARE(stepColour(StepState::Failed), brindock::NamedColor::clMaroon);
    }
};

QTEST_GUILESS_MAIN(TestHostStatusText)
#include "test_host_status_text.moc"
