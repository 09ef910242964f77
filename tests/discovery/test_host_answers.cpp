// The version read from the captured search, and the rules of what the player is told of the remote
// host's answers, with the time handed in: no waiting.
#include "base/scan_periods.h"
#include "discovery/game_version.h"
#include "discovery/host_answers.h"

#include <QTest>

using namespace brindock::discovery;
using namespace std::chrono_literals;
using Clock = HostAnswers::Clock;

namespace
{

// Bytes beyond the 16th are cut off, and a shorter string leaves the zeros from the
// value-initialized packet in place, so a row must spell out all 16 bytes to test what it says.
SearchPacket packetFromHex(const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    SearchPacket packet{};
    std::copy(bytes.cbegin(), bytes.cbegin() + std::min<qsizetype>(bytes.size(), 16), packet.begin());
    return packet;
}

// Scanning as the timer does it, every scan period, on a clock of its own.
struct Scanning {
    HostAnswers answers;
    // The clock moves only in scan() and pause(), so runs on one Scanning follow each other
    // without a gap and can test a span in pieces.
    Clock::time_point now = Clock::time_point{} + 1h;
    QList<std::chrono::milliseconds> toldAt; // since the start of each run of scan()
    QStringList toldHosts;

    // Scans host for the span; when answerEvery is set the host answers that often.
    void scan(const QString& host, std::chrono::milliseconds span,
              std::chrono::milliseconds answerEvery = 0ms)
    {
        const Clock::time_point start = now;
        Clock::time_point nextAnswer = now + answerEvery;
        while (now - start < span) {
            // The answer is handed in before the search of the same step, so that search already
            // sees it. At most one answer comes per step, so answerEvery must not be shorter than
            // the scan period.
            if (answerEvery > 0ms && now >= nextAnswer) {
                answers.answerCame(host, now);
                // Counting on from the due time, not from now, keeps the rounding up to the next
                // scan from adding up over a long run.
                nextAnswer += answerEvery;
            }
            if (answers.searchSent(host, now)) {
                toldAt.append(std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
                toldHosts.append(host);
            }
            now += std::chrono::milliseconds(brindock::kScanPeriodMs);
        }
    }
    void pause(std::chrono::milliseconds span) { now += span; }
};

} // namespace

class TestHostAnswers : public QObject
{
    Q_OBJECT
private slots:
    void version_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<QString>("text");
        // The patch number is the byte after the product code: 1a is 26, shown as 1.26.
        QTest::newRow("The Frozen Throne 1.26")
            << QByteArray("f72f1000505833571a00000000000000") << "The Frozen Throne 1.26";
        // The 07 in the last four bytes must not change the text.
        QTest::newRow("The Frozen Throne 1.29, host counter set")
            << QByteArray("f72f1000505833571d00000007000000") << "The Frozen Throne 1.29";
        // A patch below ten keeps two digits: 07 gives 1.07.
        QTest::newRow("Reign of Chaos 1.07")
            << QByteArray("f72f1000335241570700000000000000") << "Reign of Chaos 1.07";
        // The product code is stored last letter first: 44 43 42 41 is read backwards as ABCD, and
        // 1b is 27.
        QTest::newRow("a product it does not know shows its code")
            << QByteArray("f72f1000444342411b00000000000000") << "ABCD 1.27";
        // The patch number is wider than one byte, low byte first: 2c 01 is 0x012c, which is 300.
        // Reading only the first byte would give 44.
        QTest::newRow("a patch number beyond 1.99")
            << QByteArray("f72f1000505833572c01000000000000") << "The Frozen Throne patch 300";
        // Only the second byte differs from a search, 30 in place of 2f, and the refusal then
        // lists the whole datagram in hex.
        QTest::newRow("not a search game (a game info's id)")
            << QByteArray("f7301000505833571a00000000000000")
            << "not a search game datagram: f7 30 10 00 50 58 33 57 1a 00 00 00 00 00 00 00";
        QTest::newRow("a product code of control bytes")
            << QByteArray("f72f1000501b33571a00000000000000")
            << "not a search game datagram: f7 2f 10 00 50 1b 33 57 1a 00 00 00 00 00 00 00";
    }
    void version()
    {
        QFETCH(QByteArray, hex);
        QFETCH(QString, text);
        QCOMPARE(describeCapturedSearch(packetFromHex(hex.constData())), text);
    }

    void silentHostIsToldOnceAfterTheLimit()
    {
        Scanning s;
        s.scan("10.0.0.5", 9900ms);
        QVERIFY(s.toldAt.isEmpty()); // not before 10 s
        // This run goes on from the first one and covers 9.9 s to 10.3 s of silence, so the limit
        // must fall inside it.
        s.scan("10.0.0.5", 400ms);
        QCOMPARE(s.toldAt.size(), 1);
        s.scan("10.0.0.5", 60s);
        QCOMPARE(s.toldHosts, QStringList{"10.0.0.5"}); // once
    }

    void answeringHostIsNeverTold()
    {
        Scanning s;
        s.scan("10.0.0.5", 120s, 5s); // a host answers about every 5 s while it has a game open
        QVERIFY(s.toldHosts.isEmpty());
        // The first answer is due one interval in and the loop ends before 120 s, so there is no
        // 24th.
        QCOMPARE(s.answers.count(), 23); // at 5 s, 10 s, ..., 115 s
    }

    void eachAddressIsToldOnce()
    {
        Scanning s;
        // Each run outlasts the 10 s limit, so a new address is told within its own run. The third
        // run shows that an address stays remembered after another one was scanned.
        s.scan("10.0.0.5", 11s);
        s.scan("10.0.0.6", 11s);
        s.scan("10.0.0.5", 11s); // typed again: told before
        s.scan("host.example", 11s);
        QCOMPARE(s.toldHosts, (QStringList{"10.0.0.5", "10.0.0.6", "host.example"}));
    }

    void silenceAfterTheLastAnswerCounts()
    {
        Scanning s;
        // Answers come at about 1 s and 2 s; the one due at 3 s falls outside the run. Were
        // silence counted from the first search, the next run would already tell the player.
        s.scan("10.0.0.5", 3s, 1s); // answers, then the host leaves its LAN screen
        s.scan("10.0.0.5", 9s);     // the last answer came less than 1 s before this
        QVERIFY(s.toldAt.isEmpty());
        s.scan("10.0.0.5", 1500ms);
        QCOMPARE(s.toldHosts.size(), 1);
    }

    // While scanning stops (the game joined, or the box empty) the host is not being asked.
    void aPauseInScanningCountsAfresh()
    {
        Scanning s;
        s.scan("10.0.0.5", 9s);
        // Neither a search nor an answer is handed in here. If the 30 minutes counted as silence,
        // the first search after them would be told.
        s.pause(30min);
        s.scan("10.0.0.5", 9s);
        QVERIFY(s.toldAt.isEmpty());
        s.scan("10.0.0.5", 1500ms);
        QCOMPARE(s.toldHosts.size(), 1);
    }

    void countsAreForTheAddressInTheBox()
    {
        HostAnswers answers;
        const Clock::time_point t0 = Clock::time_point{} + 1h;
        QCOMPARE(answers.text(t0), QStringLiteral("none"));
        answers.searchSent("127.0.0.2", t0);
        QCOMPARE(answers.text(t0), QStringLiteral("0 from [127.0.0.2]"));
        // Answers at t0, 1 s and 2 s, so the ages below count from t0 + 2 s: 2.3 s gives 0.3 s,
        // and 125 s gives 123 s, or 2 min 3 s.
        for (int i = 0; i < 3; ++i)
            answers.answerCame("127.0.0.2", t0 + i * 1s);
        QCOMPARE(answers.count(), 3);
        QCOMPARE(answers.text(t0 + 2300ms), QStringLiteral("3 from [127.0.0.2], the last 0.3 s ago"));
        QCOMPARE(answers.text(t0 + 2min + 5s), QStringLiteral("3 from [127.0.0.2], the last 2 min 3 s ago"));
        // A search for another address starts the count at 0 again.
        answers.searchSent("127.0.0.4", t0 + 3s);
        QCOMPARE(answers.text(t0 + 3s), QStringLiteral("0 from [127.0.0.4]"));
    }

    void spans_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "0.0 s";
        QTest::newRow("a third") << 330 << "0.3 s";
        QTest::newRow("just under 10 s") << 9940 << "9.9 s";
        QTest::newRow("10 s") << 10000 << "10 s";
        // From 10 s on the tenths are cut, not rounded: rounding would show 60 s here.
        QTest::newRow("59.9 s") << 59900 << "59 s";
        QTest::newRow("a minute") << 60000 << "1 min 0 s";
        // Minutes do not turn into hours: 3723 s is 62 times 60 plus 3.
        QTest::newRow("an hour and a bit") << 3723000 << "62 min 3 s";
    }
    void spans()
    {
        QFETCH(int, ms);
        QFETCH(QString, text);
        QCOMPARE(formatSpan(std::chrono::milliseconds(ms)), text);
    }

    void noAnswerLineNamesWhatTheHostMustDo()
    {
        const QString line = noAnswerLine("10.0.0.5", 10s, "The Frozen Throne 1.26");
        QCOMPARE(line, QStringLiteral("No answer from [10.0.0.5] for 10 s. The host must be in the game's "
                                      "Local Area Network screen with a game open, run the same game "
                                      "version (The Frozen Throne 1.26), and have UDP and TCP port 6112 "
                                      "reachable."));
    }
};

QTEST_GUILESS_MAIN(TestHostAnswers)
#include "test_host_answers.moc"
