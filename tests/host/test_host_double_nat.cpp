// The hosting session behind two NATs: the router lab with a carrier's NAT between the router and the
// internet (router_lab.sh up --double-nat). miniupnpd maps and reports its own WAN address, STUN sees
// the carrier's: the verdict says that the router is behind another NAT.

#include "host/host_session.h"
#include "lab_fixture.h"

#include <QTest>

using namespace brindock::host;

class TestHostDoubleNat : public QObject
{
    Q_OBJECT
private slots:
    void behindAnotherNat()
    {
        lab::startStun();
        lab::startDaemon({});
        lab::Session run;
        run.session.start();
        QVERIFY(run.waitForVerdict());
        const HostStatus& status = run.session.status();
        QCOMPARE(status.verdict, Verdict::BehindAnotherNat);
        QCOMPARE(status.protocol, RouterProtocol::Pcp);
        QCOMPARE(status.routerExternalAddress, lab::env("LAB_ROUTER_WAN"));
        QCOMPARE(status.publicAddress, lab::env("LAB_PUBLIC"));
        QVERIFY(lab::env("LAB_ROUTER_WAN") != lab::env("LAB_PUBLIC"));
        QVERIFY2(status.verdictText.contains(lab::env("LAB_PUBLIC")), qPrintable(status.verdictText));
        QVERIFY(status.joinAddress.isEmpty());
        QCOMPARE(status.verdictStep, StepState::Failed);
        // The router's own opening is made all the same, and removed at the end.
        QVERIFY(status.udp.mapped && status.tcp.mapped);
        QVERIFY(lab::hasGameMappings(lab::env("LAB_HOST")));
        run.stopAndWait();
        QCOMPARE(lab::rules(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestHostDoubleNat)
#include "test_host_double_nat.moc"
