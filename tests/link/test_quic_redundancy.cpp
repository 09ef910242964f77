// The second copies of the link's small packets: which packets get one and the byte budget (a table
// on the rule), and on real QUIC connections between two sockets that a receiver takes a copy in place
// of a lost first one, drops the copy of one that came, and that a bulk transfer is not doubled.

#include "quic_fixture.h"

#include <QElapsedTimer>
#include <QTest>

using namespace brindock::link;
using namespace std::chrono_literals;

namespace
{

constexpr int kWait = 20000;

bool establish(LinkRig& rig, LinkRig::Joiner& joiner)
{
    return QTest::qWaitFor([&] { return joiner.connection->isEstablished() && rig.ready.size() == 1; },
                           kWait);
}

RedundancySettings ruleSettings()
{
    RedundancySettings settings;
    settings.copies = 1;
    settings.maxPacketSize = 400;
    settings.bytesPerSecond = 10'000;
    settings.burstBytes = 1'000;
    return settings;
}

} // namespace

class TestQuicRedundancy : public QObject
{
    Q_OBJECT
private slots:
    void whichPacketsGetACopy_data()
    {
        QTest::addColumn<int>("copies");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("carriesData");
        QTest::addColumn<quint64>("windowRoom");
        QTest::addColumn<bool>("copied");
        QTest::newRow("a game message") << 1 << qint64(180) << true << quint64(20'000) << true;
        QTest::newRow("the largest copied") << 1 << qint64(400) << true << quint64(20'000) << true;
        QTest::newRow("one byte larger") << 1 << qint64(401) << true << quint64(20'000) << false;
        QTest::newRow("a bulk transfer's full packet")
            << 1 << qint64(1252) << true << quint64(20'000) << false;
        QTest::newRow("an acknowledgement or a probe")
            << 1 << qint64(60) << false << quint64(20'000) << false;
        QTest::newRow("the window just holds the copy") << 1 << qint64(180) << true << quint64(180) << true;
        QTest::newRow("a full congestion window") << 1 << qint64(180) << true << quint64(179) << false;
        QTest::newRow("no window left at all") << 1 << qint64(180) << true << quint64(0) << false;
        QTest::newRow("copies turned off") << 0 << qint64(180) << true << quint64(20'000) << false;
        QTest::newRow("an empty packet") << 1 << qint64(0) << true << quint64(20'000) << false;
    }
    void whichPacketsGetACopy()
    {
        QFETCH(int, copies);
        QFETCH(qint64, size);
        QFETCH(bool, carriesData);
        QFETCH(quint64, windowRoom);
        QFETCH(bool, copied);
        RedundancySettings settings = ruleSettings();
        settings.copies = copies;
        RedundancyBudget budget(settings);
        QCOMPARE(budget.takeCopy(size, carriesData, windowRoom, 1s), copied);
        // Only a copy granted is taken from the budget.
        QCOMPARE(budget.available(1s), copied ? 1'000 - size : 1'000);
    }

    // The budget: a burst at most, then the rate; what is refused takes nothing.
    void theBudgetBoundsTheCopies()
    {
        RedundancyBudget budget(ruleSettings());
        for (int i = 0; i < 5; ++i)
            QVERIFY2(budget.takeCopy(200, true, 20'000, 1s), qPrintable(QString::number(i)));
        QVERIFY(!budget.takeCopy(200, true, 20'000, 1s));
        QCOMPARE(budget.available(1s), 0);
        // 10,000 bytes a second: 30 ms bring 300 bytes, one copy of 200.
        QCOMPARE(budget.available(1s + 30ms), 300);
        QVERIFY(budget.takeCopy(200, true, 20'000, 1s + 30ms));
        QVERIFY(!budget.takeCopy(200, true, 20'000, 1s + 30ms));
        QCOMPARE(budget.available(1s + 30ms), 100);
        // A long quiet fills it up to the burst, no more.
        QCOMPARE(budget.available(60s), 1'000);
        // A clock that goes back takes nothing from it.
        QCOMPARE(budget.available(0s), 100);
    }

    // Small messages on a stream, one every 20 ms, through a path that loses every packet the first
    // time: with copies each comes once and intact, without them none comes (each resend is a new
    // packet, lost in turn). Over a clean path each comes once, however many copies came.
    void copiesStandForLostPackets_data()
    {
        QTest::addColumn<int>("copies");
        QTest::addColumn<bool>("firstCopiesLost");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("clean path, copies") << 1 << false << true;
        QTest::newRow("first copies lost, one copy") << 1 << true << true;
        QTest::newRow("first copies lost, two copies") << 2 << true << true;
        QTest::newRow("first copies lost, no copies") << 0 << true << false;
    }
    void copiesStandForLostPackets()
    {
        QFETCH(int, copies);
        QFETCH(bool, firstCopiesLost);
        QFETCH(bool, arrives);
        QuicSettings settings = LinkRig::testSettings();
        settings.redundancy.copies = copies;
        LinkRig rig(settings);
        LinkRig::Joiner& joiner = rig.addJoiner();
        QVERIFY(establish(rig, joiner));
        const qint64 id = joiner.connection->openStream();
        QVERIFY(id >= 0);
        const qint64 copiesBefore = joiner.connection->copiesSent();
        rig.hostEnd(100).setDropFirstCopies(firstCopiesLost);
        QByteArray sent;
        constexpr int kMessages = 20;
        for (int i = 0; i < kMessages; ++i) {
            const QByteArray message = patternBytes(40 + i, 32 + 8 * i);
            QVERIFY(joiner.connection->write(id, message));
            sent += message;
            QTest::qWait(20);
        }
        const StreamRecorder& host = *rig.recorders[0];
        if (arrives) {
            QTRY_COMPARE_WITH_TIMEOUT(host.streams.count(id) ? host.streams.at(id).bytes.size() : 0,
                                      sent.size(), kWait);
            QCOMPARE(host.streams.at(id).bytes, sent);
            // Each message a packet, each packet its copies.
            QVERIFY2(joiner.connection->copiesSent() - copiesBefore >= copies * kMessages,
                     qPrintable(QString::number(joiner.connection->copiesSent() - copiesBefore)));
        } else {
            QTest::qWait(1000);
            QCOMPARE(host.streams.count(id), size_t(0));
            QCOMPARE(joiner.connection->copiesSent(), 0);
        }
        // Nothing more comes after: a copy is never delivered as bytes of its own.
        QTest::qWait(100);
        QCOMPARE(host.streams.count(id) ? host.streams.at(id).bytes.size() : 0, arrives ? sent.size() : 0);
        QVERIFY2(!joiner.connection->isClosed(), qPrintable(joiner.connection->closeReason()));
        QVERIFY(!rig.ready[0]->isClosed());
    }

    // A bulk transfer's packets are full: of 4 MiB, the copies are at most the budget's burst and
    // rate over the transfer's time (the last packet of a write may be small), never a doubling.
    void aBulkTransferIsNotDoubled()
    {
        LinkRig rig;
        LinkRig::Joiner& joiner = rig.addJoiner();
        QVERIFY(establish(rig, joiner));
        const qint64 id = joiner.connection->openStream();
        const QByteArray up = patternBytes(15, 4 << 20);
        const qint64 copiesBefore = joiner.connection->copyBytesSent();
        QElapsedTimer clock;
        clock.start();
        StreamPump pump(joiner.connection.get(), id, up, true);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.recorders.empty() && rig.recorders[0]->streams[id].finished, kWait);
        QCOMPARE(sha256(rig.recorders[0]->streams[id].bytes), sha256(up));
        const RedundancySettings budget = QuicSettings{}.redundancy;
        const qint64 copied = joiner.connection->copyBytesSent() - copiesBefore;
        QVERIFY2(copied <= budget.burstBytes + budget.bytesPerSecond * (clock.elapsed() + 1) / 1000,
                 qPrintable(QString::number(copied)));
        QVERIFY2(copied < up.size() / 100, qPrintable(QString::number(copied)));
    }
};

QTEST_GUILESS_MAIN(TestQuicRedundancy)
#include "test_quic_redundancy.moc"
