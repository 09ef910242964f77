// An error that escapes a handler becomes one report, never a stack of boxes.
#include "base/dispatch.h"
#include "mainwin/error_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

using brindock::ErrorReport;

namespace
{

// Finds boxes from the outside, through the application's list of top-level widgets. Hidden ones
// are skipped, so a closed box that still awaits deletion does not count.
QList<QMessageBox*> openBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    return boxes;
}

// Throws inside dispatch, the way a failing handler would; the error is caught there and the
// caller goes on.
void fail(const QString& message)
{
    brindock::dispatch([&] { throw brindock::Error(message); });
}

} // namespace

class TestErrorReport : public QObject
{
    Q_OBJECT
private slots:
    // The style is static and outlives a test, so it is set again before each one; two tests below
    // switch it to Stderr.
    void init() { ErrorReport::setStyle(ErrorReport::Style::Dialog); }
    void cleanup()
    {
        for (QMessageBox* box : openBoxes())
            box->close();
        // Waits until no box is visible, so that the next test starts its count from zero.
        QTRY_VERIFY(openBoxes().isEmpty());
    }

    void boxCarriesTitleIconAndMessage()
    {
        fail("UDP port 6110 is already in use");
        QTRY_COMPARE(openBoxes().size(), 1);
        QMessageBox* box = openBoxes().first();
        QCOMPARE(box->windowTitle(), QString("Brindock"));
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->text(), QString("UDP port 6110 is already in use"));
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void repeatIsNotStackedAndOthersWait()
    {
        for (int i = 0; i < 20; ++i)
            fail("Host unreachable");
        fail("Another failure");
        fail("Host unreachable");
        // Runs the event loop for a while, giving any surplus box time to appear before the count.
        // The 22 failures above must show as one box.
        QTest::qWait(50);
        QCOMPARE(openBoxes().size(), 1);
        QCOMPARE(openBoxes().first()->text(), QString("Host unreachable"));
        openBoxes().first()->button(QMessageBox::Ok)->click();
        // The waiting message comes once the first box has gone, and only it.
        QTRY_COMPARE(openBoxes().size(), 1);
        QTRY_COMPARE(openBoxes().first()->text(), QString("Another failure"));
        openBoxes().first()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(openBoxes().isEmpty());
        // The last "Host unreachable" came while its box was open, so it must not return after the
        // second box closes.
        QTest::qWait(50);
        QVERIFY(openBoxes().isEmpty());
    }

    void loopGoesOnWhileBoxIsOpen()
    {
        // fail() has to return with the box still open; a box that blocked here would keep the
        // timer below from starting.
        fail("Something failed");
        QTRY_COMPARE(openBoxes().size(), 1);
        QTimer timer;
        QSignalSpy ticks(&timer, &QTimer::timeout);
        timer.start(10);
        QTRY_VERIFY(ticks.count() >= 3);
        QCOMPARE(openBoxes().size(), 1);
    }

    void errorEndsTheHandlerThere()
    {
        // Keeps this error from opening a box.
        ErrorReport::setStyle(ErrorReport::Style::Stderr);
        bool after = false;
        brindock::dispatch([&] {
            throw brindock::Error("stop here");
            after = true;
        });
        QVERIFY(!after);
    }

    void headlessReportGoesToStderr()
    {
        ErrorReport::setStyle(ErrorReport::Style::Stderr);
        QTemporaryFile capture;
        QVERIFY(capture.open());
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(capture.handle(), STDERR_FILENO);
        fail("Cannot open UDP port 6111");
        // A standard exception is reported in the same form as a brindock::Error.
        brindock::dispatch([] { throw std::runtime_error("plain failure"); });
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        // The duplicated descriptor shares its file offset with the capture file, so the position
        // stands after the written text and must go back to the start.
        capture.seek(0);
        QCOMPARE(capture.readAll(),
                 QByteArray("Brindock: Cannot open UDP port 6111\nBrindock: plain failure\n"));
        QVERIFY(openBoxes().isEmpty());
    }
};

// Written out instead of using a QTEST macro, because the boxes must be installed after the
// application exists and before the first test runs.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brindock");
    brindock::installErrorBoxes();
    TestErrorReport test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_error_report.moc"
