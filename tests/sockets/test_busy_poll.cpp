// When the loop polls for an answer instead of sleeping, and that it stops.
#include "sockets/busy_poll.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <vector>

using brindock::BusyPoll;
using brindock::BusyPollTiming;
using namespace std::chrono_literals;

namespace
{

// One step of a connection's life: a message of `bytes` sent, or (bytes < 0) an answer received,
// `at` microseconds from the start.
struct Step {
    long at;
    qint64 bytes;
};

bool pollNow(BusyPoll& poll, BusyPollTiming::Clock::duration forHowLong)
{
    const auto now = BusyPollTiming::Clock::now();
    return poll.pollUntil(now, now + forHowLong);
}

// How a connection's answers come: so long after a message while the loop polls, and while it sleeps.
struct AnswerTimes {
    long polledUs;
    long asleepUs;
};

// Sends `messages` small messages through timing, one every 5 ms from *clock on, each answered as
// `times` says for the way the loop waited: how many of the last `counted` polled.
int pollsAmongLast(BusyPollTiming& timing, BusyPollTiming::Clock::time_point* clock, AnswerTimes times,
                   int messages, int counted)
{
    int polls = 0;
    for (int i = 0; i < messages; ++i) {
        const auto sentAt = *clock;
        const auto until = timing.sent(sentAt, 64);
        if (until && i >= messages - counted)
            ++polls;
        timing.received(sentAt + std::chrono::microseconds(until ? times.polledUs : times.asleepUs));
        *clock += 5ms;
    }
    return polls;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(AnswerTimes)

class TestBusyPoll : public QObject
{
    Q_OBJECT
private slots:
    void pollsOnlyWhereAnswersCameSoon_data()
    {
        QTest::addColumn<std::vector<Step>>("steps");
        // After the last step's send: -1 for no polling, else how long it polls (microseconds).
        QTest::addColumn<long>("polls");
        QTest::newRow("a first message: nothing known yet") << std::vector<Step>{{0, 64}} << -1L;
        QTest::newRow("answered in 200 us: the next one polls")
            << std::vector<Step>{{0, 64}, {200, -1}, {5000, 64}} << 1000L;
        QTest::newRow("answered in 5 ms: no polling")
            << std::vector<Step>{{0, 64}, {5000, -1}, {9000, 64}} << -1L;
        QTest::newRow("one slow answer among quick ones goes on polling")
            << std::vector<Step>{{0, 64}, {100, -1}, {1000, 64}, {30000, -1}, {40000, 64}} << 1000L;
        QTest::newRow("four slow answers after a quick one: no more polling")
            << std::vector<Step>{{0, 64},     {100, -1},   {1000, 64},  {21000, -1}, {22000, 64}, {42000, -1},
                                 {43000, 64}, {63000, -1}, {64000, 64}, {84000, -1}, {85000, 64}}
            << -1L;
        QTest::newRow("a second message before the answer: timed from the latest")
            << std::vector<Step>{{0, 64}, {4000, 64}, {4300, -1}, {9000, 64}} << 1000L;
        QTest::newRow("bytes that come with nothing sent are no answer")
            << std::vector<Step>{{0, -1}, {100, -1}, {200, 64}} << -1L;
        QTest::newRow("bulk polls for nothing")
            << std::vector<Step>{{0, 64}, {100, -1}, {200, 64 << 10}} << -1L;
        QTest::newRow("what comes after bulk is no answer")
            << std::vector<Step>{{0, 64 << 10}, {100, -1}, {200, 64}} << -1L;
        QTest::newRow("the largest message that still polls")
            << std::vector<Step>{{0, 1024}, {100, -1}, {200, BusyPollTiming::kLargestMessage}} << 1000L;
    }

    void pollsOnlyWhereAnswersCameSoon()
    {
        QFETCH(std::vector<Step>, steps);
        QFETCH(long, polls);
        BusyPollTiming timing;
        const BusyPollTiming::Clock::time_point start{};
        std::optional<BusyPollTiming::Clock::time_point> until;
        for (const Step& step : steps) {
            const auto now = start + std::chrono::microseconds(step.at);
            if (step.bytes < 0)
                timing.received(now);
            else
                until = timing.sent(now, step.bytes);
        }
        const long last = steps.back().at;
        if (polls < 0)
            QVERIFY(!until);
        else
            QCOMPARE(std::chrono::duration_cast<std::chrono::microseconds>(*until - start).count(),
                     last + polls);
    }

    void aNewConnectionForgetsTheAnswers()
    {
        BusyPollTiming timing(50ms);
        const BusyPollTiming::Clock::time_point start{};
        timing.sent(start, 64);
        timing.received(start + 1ms);
        QVERIFY(timing.sent(start + 2ms, 64));
        timing.reset();
        QVERIFY(!timing.quickestAnswer());
        QVERIFY(!timing.sent(start + 3ms, 64));
        // The limit it was made with stays.
        timing.received(start + 43ms);
        QCOMPARE(*timing.sent(start + 50ms, 64), start + 100ms);
    }

    // Polling goes on where the answers to messages polled for come sooner than those to messages
    // waited for asleep, and stops where they do not, with some messages the other way so that a
    // change of the machine is seen.
    void pollsWhereItBringsAnswersSooner_data()
    {
        QTest::addColumn<AnswerTimes>("before");
        QTest::addColumn<AnswerTimes>("after");
        QTest::addColumn<bool>("polls");
        QTest::newRow("polled answers come sooner") << AnswerTimes{40, 100} << AnswerTimes{40, 100} << true;
        QTest::newRow("polled answers come later") << AnswerTimes{300, 100} << AnswerTimes{300, 100} << false;
        // A virtual machine whose host is short of processors: while this one polls, the peer's does
        // not run, and the answer comes once polling has ended.
        QTest::newRow("polling holds the peer back")
            << AnswerTimes{1150, 100} << AnswerTimes{1150, 100} << false;
        QTest::newRow("the same either way") << AnswerTimes{100, 100} << AnswerTimes{100, 100} << false;
        QTest::newRow("the machine grows quiet") << AnswerTimes{300, 100} << AnswerTimes{40, 100} << true;
        QTest::newRow("the machine grows busy") << AnswerTimes{40, 100} << AnswerTimes{300, 100} << false;
    }

    void pollsWhereItBringsAnswersSooner()
    {
        QFETCH(AnswerTimes, before);
        QFETCH(AnswerTimes, after);
        QFETCH(bool, polls);
        BusyPollTiming timing;
        auto clock = BusyPollTiming::Clock::time_point{};
        pollsAmongLast(timing, &clock, before, 600, 0);
        using brindock::PollingPayoff;
        const int counted = 16 * static_cast<int>(PollingPayoff::kTrialEvery);
        const int polled = pollsAmongLast(timing, &clock, after, 600, counted);
        if (polls)
            QCOMPARE(polled, counted - counted / static_cast<int>(PollingPayoff::kTrialEvery));
        else
            QVERIFY2(polled <= counted / static_cast<int>(PollingPayoff::kTrialWhileAsleep),
                     qPrintable(QString::number(polled)));
    }

    // A return to quiet is seen within a few dozen messages, though few of them poll.
    void aReturnToQuietIsSeenSoon()
    {
        BusyPollTiming timing;
        auto clock = BusyPollTiming::Clock::time_point{};
        pollsAmongLast(timing, &clock, AnswerTimes{300, 100}, 600, 0);
        QVERIFY(!timing.payoff().pays());
        pollsAmongLast(timing, &clock, AnswerTimes{40, 100}, 64, 0);
        QVERIFY(timing.payoff().pays());
    }

    // How long a message polls once both ways are known: where polling pays, twice as long as an
    // answer takes asleep (past that it gains little, and where it holds the peer back the answer
    // waits for its end); where it does not, a trial polls no longer than an answer takes asleep, so
    // it costs no more than the wake-up it tries to save.
    void pollsAboutAsLongAsAnAnswerTakesAsleep_data()
    {
        QTest::addColumn<AnswerTimes>("times");
        QTest::addColumn<long>("pollsUs");
        QTest::newRow("polling pays") << AnswerTimes{40, 120} << 240L;
        QTest::newRow("a trial where it does not") << AnswerTimes{300, 120} << 120L;
        QTest::newRow("never past the longest polling") << AnswerTimes{40, 800} << 1000L;
    }

    void pollsAboutAsLongAsAnAnswerTakesAsleep()
    {
        QFETCH(AnswerTimes, times);
        QFETCH(long, pollsUs);
        BusyPollTiming timing;
        auto clock = BusyPollTiming::Clock::time_point{};
        pollsAmongLast(timing, &clock, times, 600, 0);
        bool polled = false;
        for (unsigned i = 0; i < brindock::PollingPayoff::kTrialEvery; ++i) {
            const auto until = timing.sent(clock, 64);
            if (until) {
                QCOMPARE(*until - clock, std::chrono::microseconds(pollsUs));
                polled = true;
            }
            timing.received(clock + std::chrono::microseconds(until ? times.polledUs : times.asleepUs));
            clock += 5ms;
        }
        QVERIFY(polled);
    }

    // An answer to a message whose polling the loop refused (its allowance rests) came asleep: it
    // says nothing of polling, however slow it is.
    void anAnswerNotPolledForSaysNothingOfPolling()
    {
        BusyPollTiming timing;
        auto clock = BusyPollTiming::Clock::time_point{};
        for (int i = 0; i < 200; ++i) {
            const bool refused = timing.sent(clock, 64).has_value();
            if (refused)
                timing.notPolled();
            timing.received(clock + (refused ? 300us : 40us));
            clock += 5ms;
        }
        QVERIFY(timing.payoff().pays());
    }

    // A stretch of slow answers, where no message may poll (a paused game), says nothing of how
    // polling compares: where it held the peer back before, it still does not pay after.
    void answersNoMessageMayPollForSayNothingOfPolling()
    {
        BusyPollTiming timing;
        auto clock = BusyPollTiming::Clock::time_point{};
        pollsAmongLast(timing, &clock, AnswerTimes{1150, 100}, 600, 0);
        QVERIFY(!timing.payoff().pays());
        for (int i = 0; i < 40; ++i) {
            timing.sent(clock, 64);
            timing.received(clock + 5ms);
            clock += 10ms;
        }
        QVERIFY(!timing.payoff().pays());
    }

    // Polling stops at the first pass that comes late, and nothing polls for the rest that follows.
    void aProcessorTakenAwayRestsPolling()
    {
        using brindock::PollingAllowance;
        PollingAllowance allowance;
        const PollingAllowance::Clock::time_point start{};
        QVERIFY(allowance.mayPoll(start));
        QVERIFY(allowance.pass(start + 10us, 10us));
        QVERIFY(allowance.pass(start + 260us, PollingAllowance::kTakenAway));
        QVERIFY(!allowance.pass(start + 1000us, 740us));
        QVERIFY(!allowance.mayPoll(start + 1000us));
        QVERIFY(!allowance.mayPoll(start + 1000us + PollingAllowance::kRest - 1us));
        QVERIFY(allowance.mayPoll(start + 1000us + PollingAllowance::kRest));
    }

    // While the allowance rests, a deadline starts no polling; a late pass ends polling under way.
    void theLoopHonoursTheAllowance()
    {
        using brindock::PollingAllowance;
        const PollingAllowance saved = BusyPoll::allowance();
        const auto restore = qScopeGuard([&] { BusyPoll::allowance() = saved; });
        BusyPoll::allowance() = PollingAllowance();
        BusyPoll poll;
        QVERIFY(pollNow(poll, 10s));
        QVERIFY(poll.isPolling());
        // A pass that comes 20 ms late, as after the processor was taken away.
        QTest::qSleep(20);
        QTRY_VERIFY_WITH_TIMEOUT(!poll.isPolling(), 5000);
        QVERIFY(!pollNow(poll, 10s));
        QVERIFY(!poll.isPolling());
    }

    // The loop runs without waiting while polling and goes back to waiting at the deadline.
    void theLoopPollsUntilTheDeadline()
    {
        // Passes of a loop in a test may come late on a loaded machine: only the deadline counts here.
        const brindock::PollingAllowance saved = BusyPoll::allowance();
        const auto restore = qScopeGuard([&] { BusyPoll::allowance() = saved; });
        BusyPoll::allowance() = brindock::PollingAllowance(std::chrono::hours(1));
        BusyPoll poll;
        QElapsedTimer clock;
        clock.start();
        pollNow(poll, 30ms);
        QVERIFY(poll.isPolling());
        // A moved deadline holds, also while polling.
        pollNow(poll, 60ms);
        QTRY_VERIFY_WITH_TIMEOUT(!poll.isPolling(), 5000);
        QVERIFY2(clock.elapsed() >= 60, qPrintable(QString::number(clock.elapsed())));

        pollNow(poll, 10s);
        poll.stop();
        QVERIFY(!poll.isPolling());
    }
};

QTEST_GUILESS_MAIN(TestBusyPoll)
#include "test_busy_poll.moc"
