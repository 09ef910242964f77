// The hosting session against a real router: Debian's miniupnpd (UPnP IGD, NAT-PMP, PCP) and coturn
// in the router lab's namespaces (tests/host/router_lab.sh), this program on the host's machine.
// Every case checks the router's own ruleset: what the session says it mapped is there while it
// hosts, and gone after the stop.

#include "host/host_session.h"
#include "lab_fixture.h"
#include "lan_device.h"
#include "router_responder.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace brindock::host;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(brindock::host::Verdict)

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
        lab::startStun();
        RouterResponder responder(QHostAddress(lab::env("LAB_HOST")), RouterResponder::Mode(mode),
                                  QHostAddress(external));
        QVERIFY(responder.listening());
        brindock::host::HostSettings settings = lab::Session::defaults();
        settings.gatewayOverride = lab::env("LAB_HOST");
        lab::Session run(settings);
        run.session.start();
        QVERIFY(run.waitForVerdict(8000));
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
    // machine (the LAN peer simulator's host, 1.26), and its answer shows the hairpin checked.
    void hairpinChecked()
    {
        lab::startStun();
        lab::startDaemon({"--min-lifetime", "1", "--max-lifetime", "2"});
        lab::run({"hairpin", lab::prefix()});
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict());
        QCOMPARE(run.session.status().verdict, Verdict::Reachable);
        // No game yet: the loop back cannot be seen.
        QTRY_COMPARE_WITH_TIMEOUT(run.session.status().hairpin, QStringLiteral("not checked from outside"),
                                  3000);

        // The game started after switching on is seen at the next renewal.
        QProcess game;
        game.start(QStringLiteral(BRINDOCK_LAN_PEER),
                   {"remote-host", "--bind", lab::env("LAB_HOST") + ":6112", "--version", "26", "--no-tcp"});
        QVERIFY(game.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return game.readAllStandardOutput().contains("event=ready"); }, 5000));
        QTRY_COMPARE_WITH_TIMEOUT(run.session.status().hairpin, QStringLiteral("checked"), 5000);
        QCOMPARE(run.count(QStringLiteral("(checked)")), 1);
        run.stopAndWait();
        game.kill();
        game.waitForFinished();
        QCOMPARE(lab::rules(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestHostLab)
#include "test_host_lab.moc"
