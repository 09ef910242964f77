// The scan timer's rules, which Qt's own timer does not have.
#include "mainwin/controls/scan_timer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

class TestTimer : public QObject
{
    Q_OBJECT
private slots:
    void sameIntervalDoesNotRestart()
    {
        // Re-set to 300 ms every 100 ms: a restarting timer would never fire.
        brindock::ScanTimer timer(300, true);
        QSignalSpy ticks(&timer, &brindock::ScanTimer::OnTimer);
        QTimer nag;
        connect(&nag, &QTimer::timeout, &timer, [&] { timer.setInterval(300); });
        nag.start(100);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 3000);
    }

    void enablingRunningTimerDoesNotRestart()
    {
        brindock::ScanTimer timer(300, true);
        QSignalSpy ticks(&timer, &brindock::ScanTimer::OnTimer);
        QTimer nag;
        connect(&nag, &QTimer::timeout, &timer, [&] { timer.setEnabled(true); });
        nag.start(100);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 3000);
    }

    void newIntervalRestartsThePeriod()
    {
        brindock::ScanTimer timer(400, true);
        QSignalSpy ticks(&timer, &brindock::ScanTimer::OnTimer);
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        timer.setInterval(350);
        QVERIFY(ticks.wait(2000));
        // The old period would have ended 100 ms after the change; the new one ends a full 350 later.
        QVERIFY2(clock.elapsed() >= 330, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(ticks.count(), 1);
    }

    void disabledTimerKeepsNewInterval()
    {
        brindock::ScanTimer timer(350, true);
        timer.setEnabled(false);
        timer.setInterval(200);
        QSignalSpy ticks(&timer, &brindock::ScanTimer::OnTimer);
        QTest::qWait(450);
        QCOMPARE(ticks.count(), 0);
        QCOMPARE(timer.Interval(), 200);
        QElapsedTimer clock;
        clock.start();
        timer.setEnabled(true);
        QVERIFY(ticks.wait(2000));
        QVERIFY(clock.elapsed() >= 180 && clock.elapsed() < 340);
    }
};

QTEST_GUILESS_MAIN(TestTimer)
#include "test_timer.moc"
