// The hosting session against a real router: Debian's miniupnpd (UPnP IGD, NAT-PMP, PCP) and coturn
// in the router lab's namespaces (tests/host/router_lab.sh), this program on the host's machine.
// Every case checks the router's own ruleset: what the session says it mapped is there while it
// hosts, and gone after the stop.

#include "host/host_session.h"
#include "lab_fixture.h"
#include "lan_device.h"
#include "lying_stun_server.h"
#include "router_responder.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <optional>

using namespace brindock::host;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(brindock::host::Verdict)

namespace
{

// A session whose gateway is a responder at this machine's address, with the lab's STUN server.
struct ResponderRun {
    ResponderRun(RouterResponder::Mode mode, const QString& external)
        : responder(QHostAddress(lab::env("LAB_HOST")), mode, QHostAddress(external)),
          run(lab::Session::withGateway(lab::env("LAB_HOST")))
    {
        lab::startStun();
    }

    bool verdictCame()
    {
        if (!responder.listening())
            return false;
        run.session.start();
        return run.waitForVerdict(8000);
    }

    RouterResponder responder;
    lab::Session run;
};

} // namespace

class TestHostLab : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        lab::killDaemon();
        lab::clearRules();
    }

    // The same through each protocol: Reachable within the few seconds, both mappings in the
    // router's chains, all of them gone after stop().
    void reachable_data()
    {
        QTest::addColumn<QStringList>("daemonOptions");
        QTest::addColumn<RouterProtocol>("protocol");
        QTest::newRow("PCP (miniupnpd's NAT-PMP/PCP side only)")
            << QStringList{"--no-upnp"} << RouterProtocol::Pcp;
        QTest::newRow("UPnP IGD only") << QStringList{"--no-natpmp"} << RouterProtocol::Upnp;
        QTest::newRow("all three: PCP first") << QStringList{} << RouterProtocol::Pcp;
    }
    void reachable()
    {
        QFETCH(QStringList, daemonOptions);
        QFETCH(RouterProtocol, protocol);
        lab::startStun();
        lab::startDaemon(daemonOptions);

        lab::Session run;
        QElapsedTimer clock;
        clock.start();
        run.session.start();
        QVERIFY(run.waitForVerdict());
        qInfo("verdict %lld ms after start()", qint64(clock.elapsed()));
        const HostStatus& status = run.session.status();
        QCOMPARE(status.verdict, Verdict::Reachable);
        QCOMPARE(status.protocol, protocol);
        QCOMPARE(status.joinAddress, lab::env("LAB_PUBLIC"));
        QCOMPARE(status.verdictText, QStringLiteral("Joiners type %1").arg(lab::env("LAB_PUBLIC")));
        QCOMPARE(status.gateway, lab::env("LAB_ROUTER_LAN"));
        QCOMPARE(status.localAddress, lab::env("LAB_HOST"));
        QCOMPARE(status.routerExternalAddress, lab::env("LAB_ROUTER_WAN"));
        QCOMPARE(status.publicAddress, lab::env("LAB_PUBLIC"));
        QVERIFY(status.udp.mapped && status.tcp.mapped);
        QCOMPARE(status.udp.externalPort, quint16(6112));
        QCOMPARE(status.tcp.externalPort, quint16(6112));
        QCOMPARE(status.routerStep, StepState::Done);
        QCOMPARE(status.mappingStep, StepState::Done);
        QCOMPARE(status.publicStep, StepState::Done);
        QCOMPARE(status.verdictStep, StepState::Done);
        QVERIFY(lab::hasGameMappings(lab::env("LAB_HOST")));
        // The router does not loop back (its rules take only what comes in on wan0).
        QTRY_COMPARE_WITH_TIMEOUT(run.session.status().hairpin, QStringLiteral("not checked from outside"),
                                  5000);

        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
        QVERIFY(!run.session.running());
    }

    // Another device of the LAN answers the search first, with no WAN connection: it is passed by
    // (its description read once) and the router's answer taken.
    void otherUpnpDeviceOnTheLan()
    {
        lab::startStun();
        lab::startDaemon({"--no-natpmp"});
        LanDevice device(QHostAddress(lab::env("LAB_HOST")));
        QVERIFY(device.ready());
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict());
        QCOMPARE(run.session.status().verdict, Verdict::Reachable);
        QCOMPARE(run.session.status().protocol, RouterProtocol::Upnp);
        QVERIFY(device.searches >= 1);
        QCOMPARE(device.fetches, 1); // once, however often it answers
        QVERIFY(lab::hasGameMappings(lab::env("LAB_HOST")));
        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // A device that answers each search first, each time with a new description that is never
    // served, does not keep the router's answer from being read: the descriptions are fetched side
    // by side, the gateway's at once.
    void slowDeviceDoesNotHideTheRouter()
    {
        lab::startStun();
        lab::startDaemon({"--no-natpmp"});
        LanDevice slow(QHostAddress(lab::env("LAB_HOST")), LanDevice::Kind::SlowDescriptions);
        QVERIFY(slow.ready());
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict(12000));
        QCOMPARE(run.session.status().verdict, Verdict::Reachable);
        QCOMPARE(run.session.status().protocol, RouterProtocol::Upnp);
        QVERIFY(slow.searches >= 1);
        QVERIFY(lab::hasGameMappings(lab::env("LAB_HOST")));
        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // With no daemon on the router, a device at another LAN address answers as a gateway and says yes
    // to every call, naming STUN's address as its external one, or another: it is told as found, but
    // not as the router, what it mapped is taken back, and joiners are told to come only on the
    // condition that the host forwards the port by hand.
    void upnpDeviceThatIsNotTheRouter_data()
    {
        QTest::addColumn<QString>("external");
        QTest::newRow("names STUN's address") << lab::env("LAB_PUBLIC");
        QTest::newRow("names another address") << QStringLiteral("203.0.113.9");
    }
    void upnpDeviceThatIsNotTheRouter()
    {
        QFETCH(QString, external);
        lab::startStun();
        const QString device = lab::env("LAB_HOST");
        LanDevice other(QHostAddress(device), LanDevice::Kind::AgreeingGateway, QHostAddress(external));
        QVERIFY(other.ready());
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict(8000));
        const HostStatus& status = run.session.status();
        QCOMPARE(status.verdict, Verdict::NoRouterAnswer);
        QCOMPARE(status.joinAddress, lab::env("LAB_PUBLIC"));
        QVERIFY2(status.joinCondition.contains(QStringLiteral("forwarded UDP and TCP 6112")),
                 qPrintable(status.joinCondition));
        QVERIFY2(status.verdictText.contains(QStringLiteral("UPnP device at %1").arg(device)) &&
                     status.verdictText.contains(QStringLiteral("not the router")),
                 qPrintable(status.verdictText));
        QVERIFY2(!status.verdictText.contains(QStringLiteral("VPN")), qPrintable(status.verdictText));
        QVERIFY(!status.udp.mapped && !status.tcp.mapped);
        QCOMPARE(status.mappingStep, StepState::Failed);
        QVERIFY(other.calls >= 2);
        // Its two mappings are taken back.
        QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("(not the router)")) == 2, 3000);
        run.stopAndWait();
    }

    void noDaemon()
    {
        lab::startStun();
        lab::Session run;
        QElapsedTimer clock;
        clock.start();
        run.session.start();
        QVERIFY(run.waitForVerdict());
        qInfo("verdict %lld ms after start() with no daemon", qint64(clock.elapsed()));
        const HostStatus& status = run.session.status();
        QCOMPARE(status.verdict, Verdict::NoRouterAnswer);
        QVERIFY2(status.verdictText.contains(lab::env("LAB_HOST")), qPrintable(status.verdictText));
        QCOMPARE(status.routerStep, StepState::Failed);
        QCOMPARE(status.mappingStep, StepState::Failed);
        QCOMPARE(status.publicAddress, lab::env("LAB_PUBLIC"));
        QVERIFY(!status.udp.mapped && !status.tcp.mapped);
        // Forwarded by hand, the port reaches the game at the address STUN saw: the host is told it,
        // with what it takes, in the verdict and its console line, and Copy gets the address.
        const QString give = QStringLiteral("Joiners type %1 \u2014 if you have forwarded UDP and TCP 6112 "
                                            "to this machine.")
                                 .arg(lab::env("LAB_PUBLIC"));
        QVERIFY2(status.verdictText.endsWith(give), qPrintable(status.verdictText));
        QCOMPARE(status.joinAddress, lab::env("LAB_PUBLIC"));
        QCOMPARE(status.joinCondition,
                 QStringLiteral("if you have forwarded UDP and TCP 6112 to this machine"));
        QCOMPARE(run.count(QStringLiteral("Verdict: ")), 1);
        QVERIFY(run.count(give) == 1);
        run.stopAndWait();
    }

    void noStunAnswer()
    {
        lab::stopStun();
        lab::startDaemon({});
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict(8000));
        const HostStatus& status = run.session.status();
        QCOMPARE(status.verdict, Verdict::NoStunAnswer);
        QCOMPARE(status.publicStep, StepState::Failed);
        // The mapping result still shows.
        QVERIFY(status.udp.mapped && status.tcp.mapped);
        QCOMPARE(status.mappingStep, StepState::Done);
        QVERIFY2(status.verdictText.contains(lab::env("LAB_ROUTER_WAN")), qPrintable(status.verdictText));
        // No STUN answer: the router's own address is the one to give, on its condition.
        QCOMPARE(status.joinAddress, lab::env("LAB_ROUTER_WAN"));
        QCOMPARE(status.joinCondition, QStringLiteral("if no other NAT is in front of the router"));
        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // The STUN server by name, where the name server does not answer (the lab's never does): the
    // lookup is given up within its bound and the mapping result still shows.
    void stunNameNotResolved()
    {
        lab::startDaemon({});
        brindock::host::HostSettings settings = lab::Session::defaults();
        settings.stunHost = QStringLiteral("stun.brindock-lab.test");
        lab::Session run(settings);
        QElapsedTimer clock;
        clock.start();
        run.session.start();
        QVERIFY(run.waitForVerdict(8000));
        QVERIFY(clock.elapsed() < 6000);
        const HostStatus& status = run.session.status();
        QCOMPARE(status.verdict, Verdict::NoStunAnswer);
        QVERIFY(status.udp.mapped && status.tcp.mapped);
        QCOMPARE(run.count(QStringLiteral("stun.brindock-lab.test not found: the name lookup took too long")),
                 1);
        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // Another machine of the LAN holds 6112 (mapped through UPnP by Debian's upnpc): PCP and NAT-PMP
    // offer another port, which is taken back; UPnP names the machine.
    void portTaken()
    {
        lab::startStun();
        lab::startDaemon({});
        const QString lan2 = lab::env("LAB_LAN2");
        for (const QString& protocol : {QStringLiteral("UDP"), QStringLiteral("TCP")})
            lab::run({"exec", lab::prefix(), "lan2", "upnpc", "-e", "other", "-a", lan2, "6112", "6112",
                      protocol});
        const QStringList before = lab::rules();
        QVERIFY(lab::hasGameMappings(lan2));

        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict());
        const HostStatus& status = run.session.status();
        QCOMPARE(status.verdict, Verdict::PortTaken);
        QVERIFY2(status.verdictText.contains(lan2), qPrintable(status.verdictText));
        QVERIFY2(status.udp.text.contains(lan2), qPrintable(status.udp.text));
        QVERIFY(!status.udp.mapped && !status.tcp.mapped);
        QCOMPARE(status.mappingStep, StepState::Failed);
        // The other port offered was removed again: only the other machine's mappings are left.
        QTRY_COMPARE_WITH_TIMEOUT(lab::rules(), before, 3000);
        run.stopAndWait();
        QCOMPARE(lab::rules(), before);
    }

    // A short lease is renewed at half of it, again and again, and the mappings stay.
    void shortLeaseRenewed()
    {
        lab::startStun();
        lab::startDaemon({"--no-upnp", "--min-lifetime", "1", "--max-lifetime", "3"});
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict());
        QCOMPARE(run.session.status().verdict, Verdict::Reachable);
        QCOMPARE(run.session.status().udp.leaseSeconds, quint32(3));
        QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("UDP 6112 renewed")) >= 3 &&
                                     run.count(QStringLiteral("TCP 6112 renewed")) >= 3,
                                 9000);
        QCOMPARE(run.session.status().verdict, Verdict::Reachable);
        QVERIFY(lab::hasGameMappings(lab::env("LAB_HOST")));
        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // The daemon dies while hosting: the renewal fails and is told, nothing crashes, the stop ends
    // within its bound and says what it could not remove.
    void daemonKilledWhileHosting()
    {
        lab::startStun();
        lab::startDaemon({"--no-upnp", "--min-lifetime", "1", "--max-lifetime", "2"});
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict());
        QCOMPARE(run.session.status().verdict, Verdict::Reachable);
        lab::killDaemon();
        QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("renewing UDP 6112 failed")) >= 1, 6000);
        QTRY_COMPARE_WITH_TIMEOUT(run.session.status().verdict, Verdict::Failed, 3000);
        QCOMPARE(run.session.status().mappingStep, StepState::Failed);
        QVERIFY(run.session.status().udp.text.contains(QStringLiteral("renewal failed")));
        QElapsedTimer clock;
        clock.start();
        run.stopAndWait();
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(run.count(QStringLiteral("could not remove")) >= 1);

        // The daemon back: hosting again cleans up as it should.
        lab::clearRules();
        lab::startDaemon({"--no-upnp"});
        run.session.start();
        QVERIFY(run.waitForVerdict());
        QCOMPARE(run.session.status().verdict, Verdict::Reachable);
        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // The network goes while hosting (the default route taken away, then the address): within
    // seconds the verdict says so and no join address is offered; when it is back the router is
    // asked again and the verdict is the router's again.
    void networkGoneWhileHosting_data()
    {
        QTest::addColumn<QStringList>("take");
        QTest::newRow("default route") << QStringList{"ip", "route", "del", "default"};
        QTest::newRow("address") << QStringList{"ip", "address", "flush", "dev", "eth0"};
    }
    void networkGoneWhileHosting()
    {
        QFETCH(QStringList, take);
        const QStringList inHost{"exec", lab::prefix(), "host"};
        // As the lab made it, also when a check fails.
        const auto giveBack = [&] {
            lab::run(inHost +
                     QStringList{"ip", "address", "replace", lab::env("LAB_HOST") + "/24", "dev", "eth0"});
            lab::run(inHost +
                     QStringList{"ip", "route", "replace", "default", "via", lab::env("LAB_ROUTER_LAN")});
        };
        const auto restore = qScopeGuard(giveBack);
        lab::startStun();
        lab::startDaemon({});
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict());
        QCOMPARE(run.session.status().verdict, Verdict::Reachable);
        lab::run(inHost + take);
        QTRY_COMPARE_WITH_TIMEOUT(run.session.status().verdict, Verdict::Failed, 8000);
        const HostStatus& gone = run.session.status();
        QVERIFY2(gone.verdictText.contains(QStringLiteral("network")), qPrintable(gone.verdictText));
        QCOMPARE(gone.joinAddress, QString());
        QCOMPARE(gone.verdictStep, StepState::Failed);
        QCOMPARE(run.count(QStringLiteral("Network: ")), 1);
        QTest::qWait(4000); // told once, however long it lasts
        QCOMPARE(run.count(QStringLiteral("Network: ")), 1);
        QCOMPARE(run.session.status().verdict, Verdict::Failed);

        giveBack();
        QTRY_COMPARE_WITH_TIMEOUT(run.session.status().verdict, Verdict::Reachable, 15000);
        QCOMPARE(run.session.status().joinAddress, lab::env("LAB_PUBLIC"));
        QVERIFY(lab::hasGameMappings(lab::env("LAB_HOST")));
        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // A router whose own external address is private or shared, played here (miniupnpd refuses to
    // run so), as the gateway at this machine's address: the mapping works, the verdict says that it
    // does not reach the internet. Answers from another port than the one asked are not taken.
    void routerBehindCarrierNat_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("external");
        QTest::addColumn<RouterProtocol>("protocol");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("PCP, shared address") << int(RouterResponder::Mode::Pcp) << "100.64.7.9"
                                             << RouterProtocol::Pcp << Verdict::BehindAnotherNat;
        QTest::newRow("NAT-PMP only, private address") << int(RouterResponder::Mode::NatPmpOnly) << "10.1.2.3"
                                                       << RouterProtocol::NatPmp << Verdict::BehindAnotherNat;
        QTest::newRow("answers from another port are ignored")
            << int(RouterResponder::Mode::AnswerFromAnotherPort) << "100.64.7.9" << RouterProtocol::None
            << Verdict::NoRouterAnswer;
    }
    void routerBehindCarrierNat()
    {
        QFETCH(int, mode);
        QFETCH(QString, external);
        QFETCH(RouterProtocol, protocol);
        QFETCH(Verdict, verdict);
        ResponderRun played(RouterResponder::Mode(mode), external);
        QVERIFY(played.verdictCame());
        const RouterResponder& responder = played.responder;
        lab::Session& run = played.run;
        const HostStatus& status = run.session.status();
        QCOMPARE(status.verdict, verdict);
        QCOMPARE(status.protocol, protocol);
        QVERIFY(responder.requests > 0);
        QCOMPARE(status.publicAddress, lab::env("LAB_PUBLIC"));
        if (verdict == Verdict::BehindAnotherNat) {
            QCOMPARE(status.routerExternalAddress, external);
            QVERIFY(status.udp.mapped && status.tcp.mapped);
            QVERIFY2(status.verdictText.contains(external), qPrintable(status.verdictText));
            QVERIFY2(status.verdictText.contains(QStringLiteral("VPN")), qPrintable(status.verdictText));
            QVERIFY(status.joinAddress.isEmpty());
        }
        run.stopAndWait();
    }

    // A STUN answer that names an address no host can have is no answer: the verdict says the STUN
    // server's answer was unusable, not that another NAT is in front of the router.
    void stunAnswerUnusable_data()
    {
        QTest::addColumn<QString>("told");
        for (const char* address :
             {"0.0.0.0", "127.0.0.1", "224.0.0.251", "255.255.255.255", "::ffff:0.0.0.0", "::ffff:127.0.0.1"})
            QTest::newRow(address) << QString::fromLatin1(address);
    }
    void stunAnswerUnusable()
    {
        QFETCH(QString, told);
        lab::startDaemon({});
        LyingStunServer stun(QHostAddress(lab::env("LAB_HOST")), 3479, QHostAddress(told));
        QVERIFY(stun.listening());
        brindock::host::HostSettings settings = lab::Session::defaults();
        settings.stunHost = lab::env("LAB_HOST");
        settings.stunPort = 3479;
        lab::Session run(settings);
        run.session.start();
        QVERIFY(run.waitForVerdict(8000));
        const HostStatus& status = run.session.status();
        QCOMPARE(status.verdict, Verdict::NoStunAnswer);
        QVERIFY2(status.verdictText.contains(QStringLiteral("the STUN server's answer was unusable")),
                 qPrintable(status.verdictText));
        QVERIFY2(!status.verdictText.contains(QStringLiteral("VPN")), qPrintable(status.verdictText));
        QCOMPARE(status.publicAddress, QString());
        QCOMPARE(status.publicStep, StepState::Failed);
        QVERIFY(status.udp.mapped && status.tcp.mapped);
        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // NAT-PMP's answers are matched to the request: a bare header with another opcode (of a flood on
    // 5351, say) is dropped, and a success with lifetime 0 (the answer to a deletion) maps nothing.
    void natPmpAnswersMatched_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("line");
        QTest::newRow("foreign headers before each answer")
            << int(RouterResponder::Mode::NatPmpForeignHeadersFirst) << Verdict::Reachable
            << QStringLiteral("NAT-PMP: UDP 6112 mapped");
        QTest::newRow("lifetime 0") << int(RouterResponder::Mode::NatPmpLifetimeZero) << Verdict::Failed
                                    << QStringLiteral(
                                           "NAT-PMP: UDP 6112 refused: the router granted no lease");
    }
    void natPmpAnswersMatched()
    {
        QFETCH(int, mode);
        QFETCH(Verdict, verdict);
        QFETCH(QString, line);
        ResponderRun played(RouterResponder::Mode(mode), lab::env("LAB_PUBLIC"));
        QVERIFY(played.verdictCame());
        lab::Session& run = played.run;
        const HostStatus& status = run.session.status();
        QCOMPARE(status.verdict, verdict);
        QVERIFY2(run.count(line) == 1, qPrintable(run.lines.join(QLatin1Char('\n'))));
        QCOMPARE(run.count(QStringLiteral("unknown result")), 0);
        QCOMPARE(status.udp.mapped && status.tcp.mapped, verdict == Verdict::Reachable);
        run.stopAndWait();
    }

    // The router makes the mapping but answers after the session has given up (UPnP after 2.5 s, PCP
    // and NAT-PMP after 1.2 s): the request is taken back at once, and again at the stop, so the rule
    // does not stay for its lease. Played by a front at the gateway's address that passes the requests
    // on to the real miniupnpd and holds its answers; with its first deletes lost, only the stop's
    // take the rules away.
    void lateGrantTakenBack_data()
    {
        QTest::addColumn<bool>("upnp");
        QTest::addColumn<bool>("firstDeletesLost");
        QTest::newRow("PCP and NAT-PMP, taken back at once") << false << false;
        QTest::newRow("PCP and NAT-PMP, taken back at the stop") << false << true;
        QTest::newRow("UPnP, taken back at once") << true << false;
        QTest::newRow("UPnP, taken back at the stop") << true << true;
    }
    void lateGrantTakenBack()
    {
        QFETCH(bool, upnp);
        QFETCH(bool, firstDeletesLost);
        lab::startStun();
        lab::startDaemon({QString::fromLatin1(upnp ? "--no-natpmp" : "--no-upnp")});
        const QHostAddress front(lab::env("LAB_HOST"));
        const QHostAddress router(lab::env("LAB_ROUTER_LAN"));
        // One front or the other: where nothing listens, the router's port is refused at once.
        std::optional<RouterResponder> udpFront;
        std::optional<LanDevice> httpFront;
        if (upnp) {
            httpFront.emplace(front, LanDevice::Kind::LateFront);
            httpFront->relayTo = router;
            httpFront->dropDeletes = firstDeletesLost;
            QVERIFY(httpFront->ready());
        } else {
            udpFront.emplace(front, RouterResponder::Mode::LateRelay, QHostAddress());
            udpFront->relayTo = router;
            udpFront->dropDeletes = firstDeletesLost;
            QVERIFY(udpFront->listening());
        }
        lab::Session run(lab::Session::withGateway(lab::env("LAB_HOST")));
        run.session.start();
        QVERIFY(run.waitForVerdict(12000));
        QVERIFY(run.session.status().verdict != Verdict::Reachable);
        QVERIFY(!run.session.status().udp.mapped && !run.session.status().tcp.mapped);
        if (firstDeletesLost) {
            // The router made them: only the deletes at the end can take them away.
            QTest::qWait(1500);
            QVERIFY2(!lab::rules().isEmpty(), "the router made no mapping");
            QVERIFY((udpFront ? udpFront->deletesDropped : httpFront->deletesDropped) > 0);
            if (udpFront)
                udpFront->dropDeletes = false;
            else
                httpFront->dropDeletes = false;
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(lab::rules(), QStringList{}, 5000);
        }
        run.stopAndWait();
        QTRY_COMPARE_WITH_TIMEOUT(lab::rules(), QStringList{}, 3000);
    }

    // Ended while it is still asking the router: what the router grants after that is taken back
    // before the end returns, and nothing calls into the session once it is gone.
    void endedWhileAsking_data()
    {
        QTest::addColumn<QStringList>("daemonOptions");
        QTest::addColumn<int>("afterMs");
        for (const int ms : {0, 3, 30}) {
            QTest::addRow("PCP, after %d ms", ms) << QStringList{"--no-upnp"} << ms;
            QTest::addRow("UPnP, after %d ms", ms) << QStringList{"--no-natpmp"} << ms;
        }
    }
    void endedWhileAsking()
    {
        QFETCH(QStringList, daemonOptions);
        QFETCH(int, afterMs);
        lab::startStun();
        lab::startDaemon(daemonOptions);
        auto run = std::make_unique<lab::Session>();
        run->session.start();
        QTest::qWait(afterMs);
        run.reset();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // start() while hosting maps again from the first step, removing what it had first.
    void restartWhileHosting()
    {
        lab::startStun();
        lab::startDaemon({});
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict());
        run.lines.clear();
        run.session.start();
        QTRY_VERIFY_WITH_TIMEOUT(run.count(QStringLiteral("removed from the router")) == 2, 3000);
        QVERIFY(run.waitForVerdict());
        QCOMPARE(run.session.status().verdict, Verdict::Reachable);
        QVERIFY(lab::hasGameMappings(lab::env("LAB_HOST")));
        QCOMPARE(run.stoppedSpy.count(), 0);
        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // The orderly end: finishNow() and the destructor remove the mappings without the caller's loop.
    void finishNowAndDestructor()
    {
        lab::startStun();
        lab::startDaemon({});
        {
            lab::Session run;
            run.session.start();
            QVERIFY(run.waitForVerdict());
            QVERIFY(lab::hasGameMappings(lab::env("LAB_HOST")));
            run.session.finishNow(2000ms);
            QVERIFY(!run.session.running());
            QCOMPARE(lab::rules(), QStringList{});
        }
        {
            auto run = std::make_unique<lab::Session>();
            run->session.start();
            QVERIFY(run->waitForVerdict());
            QVERIFY(lab::hasGameMappings(lab::env("LAB_HOST")));
            run.reset();
            QCOMPARE(lab::rules(), QStringList{});
        }
    }

    // Last, as its loop-back rules stay for the rest of the lab's life. Where the router loops back, the
    // search sent to the public address reaches the game on this
    // machine (the LAN peer simulator's host, 1.26), and its answer shows the hairpin checked. The game
    // started after switching on is seen within 5 s: with a lease of two hours, no renewal comes
    // meanwhile; with a short one, a renewal looks too.
    void hairpinChecked_data()
    {
        QTest::addColumn<QStringList>("daemonOptions");
        QTest::newRow("lease of two hours: looked at again every 5 s") << QStringList{};
        QTest::newRow("short lease: renewals") << QStringList{"--min-lifetime", "1", "--max-lifetime", "2"};
    }
    void hairpinChecked()
    {
        QFETCH(QStringList, daemonOptions);
        lab::startStun();
        lab::startDaemon(daemonOptions);
        lab::run({"hairpin", lab::prefix()});
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict());
        QCOMPARE(run.session.status().verdict, Verdict::Reachable);
        // No game yet: the loop back cannot be seen.
        QTRY_COMPARE_WITH_TIMEOUT(run.session.status().hairpin, QStringLiteral("not checked from outside"),
                                  3000);

        QProcess game;
        game.start(QStringLiteral(BRINDOCK_LAN_PEER),
                   {"remote-host", "--bind", lab::env("LAB_HOST") + ":6112", "--version", "26", "--no-tcp"});
        QVERIFY(game.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return game.readAllStandardOutput().contains("event=ready"); }, 5000));
        QTRY_COMPARE_WITH_TIMEOUT(run.session.status().hairpin, QStringLiteral("checked"), 7000);
        QCOMPARE(run.count(QStringLiteral("(checked)")), 1);
        run.stopAndWait();
        game.kill();
        game.waitForFinished();
        QCOMPARE(lab::rules(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestHostLab)
#include "test_host_lab.moc"
