// The link's port mapped on the router, against Debian's miniupnpd in the router lab
// (tests/host/router_lab.sh): this program on the lab's host machine maps a link socket's UDP port
// by the first protocol the router speaks, names the router's external address and the port as the
// mapped candidate, keeps a short lease alive, and removes the mapping at stop() and in its
// destructor. A router that speaks none gives no candidate and one line.

#include "lab_fixture.h"
#include "link/link_port_mapping.h"
#include "link/link_socket.h"
#include "router_responder.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace brindock::link;
using namespace std::chrono_literals;

namespace
{

// miniupnpd's rule that forwards external UDP `external` to this machine's `internal`.
bool forwarded(quint16 external, quint16 internal)
{
    const QString rule =
        QStringLiteral("prerouting_miniupnpd: iif \"wan0\" @nh,72,8 0x11 th dport %1 dnat ip to %2:%3")
            .arg(external)
            .arg(lab::env("LAB_HOST"))
            .arg(internal);
    return lab::rules().contains(rule);
}

// A mapping of a fresh link socket's port, its lines kept.
struct Mapping {
    explicit Mapping(LinkPortMapping::Settings settings = {})
    {
        if (!socket.bind(0))
            qFatal("the link socket cannot be bound");
        mapping = std::make_unique<LinkPortMapping>(socket.port(), settings);
        QObject::connect(mapping.get(), &LinkPortMapping::lineAdded, mapping.get(),
                         [this](const QString& line) {
                             lines.append(line);
                             qInfo("%s", qPrintable(line));
                         });
        settled = std::make_unique<QSignalSpy>(mapping.get(), &LinkPortMapping::settledChanged);
        stopped = std::make_unique<QSignalSpy>(mapping.get(), &LinkPortMapping::stopped);
    }

    bool start()
    {
        mapping->start();
        return settled->wait(10000) && mapping->settled();
    }

    LinkSocket socket{nullptr};
    std::unique_ptr<LinkPortMapping> mapping;
    QStringList lines;
    std::unique_ptr<QSignalSpy> settled;
    std::unique_ptr<QSignalSpy> stopped;
};

} // namespace

class TestLinkPortMappingLab : public QObject
{
    Q_OBJECT
private slots:
    void init() { lab::clearRules(); }

    // Mapped by the first protocol the router speaks, the same port outside; gone at stop().
    void mappedAndRemoved_data()
    {
        QTest::addColumn<QStringList>("daemon");
        QTest::addColumn<QString>("protocol");
        QTest::newRow("PCP") << QStringList{} << "PCP";
        QTest::newRow("UPnP IGD only") << QStringList{"--no-natpmp"} << "UPnP";
    }
    void mappedAndRemoved()
    {
        QFETCH(QStringList, daemon);
        QFETCH(QString, protocol);
        lab::startDaemon(daemon);
        Mapping run;
        QVERIFY(run.start());
        QVERIFY(run.mapping->candidate());
        const Candidate& mapped = *run.mapping->candidate();
        QCOMPARE(mapped.kind, Candidate::Kind::Mapped);
        QCOMPARE(mapped.address, QHostAddress(lab::env("LAB_ROUTER_WAN")));
        QCOMPARE(mapped.port, run.socket.port());
        QCOMPARE(mapped.priority, candidatePriority(Candidate::Kind::Mapped, 65535));
        QCOMPARE(run.lines.size(), 1);
        QVERIFY2(run.lines.first().contains(QStringLiteral("(%1, lease ").arg(protocol)),
                 qPrintable(run.lines.first()));
        QVERIFY(forwarded(mapped.port, run.socket.port()));

        run.mapping->stop();
        QVERIFY(run.stopped->wait(5000));
        QVERIFY(!run.mapping->candidate());
        QCOMPARE(lab::rules(), QStringList{});
        QCOMPARE(run.lines.size(), 1); // the removal confirmed: nothing to say
    }

    // The port is held by another machine of the LAN: PCP gives another one, which is used.
    void anotherPortGiven()
    {
        lab::startDaemon({});
        Mapping run;
        const QString port = QString::number(run.socket.port());
        lab::run({"exec", lab::prefix(), "lan2", "upnpc", "-e", "other", "-a", lab::env("LAB_LAN2"), port,
                  port, "UDP"});
        const QStringList before = lab::rules();
        QVERIFY(run.start());
        QVERIFY(run.mapping->candidate());
        const quint16 external = run.mapping->candidate()->port;
        QVERIFY(external != 0 && external != run.socket.port());
        QVERIFY(forwarded(external, run.socket.port()));
        // Only what this side mapped goes at the end.
        run.mapping.reset();
        QCOMPARE(lab::rules(), before);
    }

    // A lease shorter than the run is renewed: the mapping stays past it.
    void shortLeaseRenewed()
    {
        lab::startDaemon({"--no-upnp", "--min-lifetime", "1", "--max-lifetime", "2"});
        Mapping run(LinkPortMapping::Settings{2s, 3000ms, {}});
        QVERIFY(run.start());
        QVERIFY(run.mapping->candidate());
        const quint16 external = run.mapping->candidate()->port;
        QTest::qWait(5000);
        QVERIFY(forwarded(external, run.socket.port()));
        QCOMPARE(run.lines.size(), 1);
    }

    // The destructor removes what stop() was not called for: the program's end.
    void removedAtTheEnd()
    {
        lab::startDaemon({});
        Mapping run;
        QVERIFY(run.start());
        QVERIFY(run.mapping->candidate());
        QVERIFY(!lab::rules().isEmpty());
        run.mapping.reset();
        QCOMPARE(lab::rules(), QStringList{});
    }

    // The end while the router is still being searched for (nothing mapped): no wait for an answer
    // that may never come (the destructor would wait its whole bound, 3 s).
    void endWhileSearching()
    {
        lab::killDaemon();
        lab::clearRules();
        Mapping run;
        run.mapping->start();
        QTest::qWait(100);
        QVERIFY(!run.mapping->settled());
        QElapsedTimer ending;
        ending.start();
        run.mapping.reset();
        QVERIFY2(ending.elapsed() < 1000, qPrintable(QString::number(ending.elapsed())));
    }

    // A router behind a second NAT (its external address private or shared, played here as the
    // gateway at this machine's address: miniupnpd refuses to run so): no candidate, one line, and
    // what it mapped is deleted again.
    void routerBehindAnotherNat_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("external");
        QTest::newRow("PCP, shared address") << int(RouterResponder::Mode::Pcp) << "100.64.7.9";
        QTest::newRow("NAT-PMP only, private address")
            << int(RouterResponder::Mode::NatPmpOnly) << "10.1.2.3";
    }
    void routerBehindAnotherNat()
    {
        QFETCH(int, mode);
        QFETCH(QString, external);
        RouterResponder responder(QHostAddress(lab::env("LAB_HOST")), RouterResponder::Mode(mode),
                                  QHostAddress(external));
        QVERIFY(responder.listening());
        LinkPortMapping::Settings settings;
        settings.gatewayOverride = lab::env("LAB_HOST");
        Mapping run(settings);
        QVERIFY(run.start());
        QVERIFY(!run.mapping->candidate());
        QCOMPARE(run.lines.size(), 1);
        QVERIFY2(run.lines.first().contains(
                     QStringLiteral("the router's external address %1 is not a public one").arg(external)),
                 qPrintable(run.lines.first()));
        const int asked = responder.requests;
        QVERIFY(asked > 0);
        // The mapping of no use is deleted: one more request, a delete.
        QTRY_COMPARE_WITH_TIMEOUT(responder.requests, asked + 1, 3000);
    }

    // No daemon: nothing answers, no candidate, one line that says so.
    void noRouterAnswer()
    {
        lab::killDaemon();
        lab::clearRules();
        Mapping run;
        QVERIFY(run.start());
        QVERIFY(!run.mapping->candidate());
        QCOMPARE(run.lines.size(), 1);
        QVERIFY2(run.lines.first().contains(QLatin1String("is not mapped on the router: the router ")) &&
                     run.lines.first().contains(QLatin1String("does not open ports on request")),
                 qPrintable(run.lines.first()));
        run.mapping->stop();
        QVERIFY(run.stopped->wait(5000));
        QCOMPARE(run.lines.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLinkPortMappingLab)
#include "test_link_port_mapping_lab.moc"
