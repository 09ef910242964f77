// The error report on its own, with no widget in the program: where a report goes when no boxes can
// show, and how it hands the boxes their work once they can.
#include "base/dispatch.h"

#include <QCoreApplication>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <memory>
#include <unistd.h>

using brindock::ErrorReport;

namespace
{

// Boxes that are plain objects, as the window side's boxes are to the report.
class RecordingBoxes final : public brindock::ErrorBoxes
{
public:
    bool showing = true;
    QStringList opened;
    QStringList waitedFor;
    std::unique_ptr<QObject> openBox;

    bool canShow() const override { return showing; }
    QObject* open(const QString& title, const QString& message) override
    {
        opened.append(title + QStringLiteral(" | ") + message);
        openBox = std::make_unique<QObject>();
        return openBox.get();
    }
    void showAndWait(const QString& title, const QString& message) override
    {
        waitedFor.append(title + QStringLiteral(" | ") + message);
    }
};

// What the report writes to stderr while it runs.
template <typename Action> QByteArray stderrOf(Action action)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "capture file not opened";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    action();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    capture.seek(0);
    return capture.readAll();
}

void fail(const QString& message)
{
    brindock::dispatch([&] { throw brindock::Error(message); });
}

} // namespace

class TestReportWithoutWindow : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        ErrorReport::setLoopEnded(false);
        ErrorReport::setStyle(ErrorReport::Style::Dialog);
    }
    void cleanup()
    {
        ErrorReport::setBoxes(nullptr);
        ErrorReport::setLoopEnded(false);
    }

    void goesToStderrWhenNoBoxCanShow_data()
    {
        QTest::addColumn<ErrorReport::Style>("style");
        QTest::addColumn<bool>("boxesInstalled");
        QTest::addColumn<bool>("boxesShowing");
        QTest::newRow("dialog style, no boxes") << ErrorReport::Style::Dialog << false << false;
        QTest::newRow("dialog style, boxes that cannot show") << ErrorReport::Style::Dialog << true << false;
        QTest::newRow("stderr style, boxes that could show") << ErrorReport::Style::Stderr << true << true;
    }
    void goesToStderrWhenNoBoxCanShow()
    {
        QFETCH(ErrorReport::Style, style);
        QFETCH(bool, boxesInstalled);
        QFETCH(bool, boxesShowing);
        RecordingBoxes boxes;
        boxes.showing = boxesShowing;
        if (boxesInstalled)
            ErrorReport::setBoxes(&boxes);
        ErrorReport::setStyle(style);

        const QByteArray written = stderrOf([] {
            fail("Cannot open UDP port 6111");
            fail("Cannot open UDP port 6111");
        });
        // Every report is a line: the stderr path drops no repeat.
        QCOMPARE(written,
                 QByteArray("Brindock: Cannot open UDP port 6111\nBrindock: Cannot open UDP port 6111\n"));
        QVERIFY(boxes.opened.isEmpty());
        QVERIFY(!ErrorReport::boxOpen());
    }

    void boxesGetOneReportAtATime()
    {
        RecordingBoxes boxes;
        ErrorReport::setBoxes(&boxes);
        const QByteArray written = stderrOf([] {
            fail("Host unreachable");
            fail("Host unreachable");
            fail("Another failure");
            fail("Another failure");
        });
        QCOMPARE(written, QByteArray());
        QCOMPARE(boxes.opened, QStringList{"Brindock | Host unreachable"});
        QVERIFY(ErrorReport::boxOpen());

        // The player closes the box: the waiting message comes, once.
        boxes.openBox.reset();
        QCOMPARE(boxes.opened, (QStringList{"Brindock | Host unreachable", "Brindock | Another failure"}));
        QVERIFY(ErrorReport::boxOpen());
        boxes.openBox.reset();
        QVERIFY(!ErrorReport::boxOpen());
        QCOMPARE(boxes.opened.size(), 2);
    }

    void afterTheLoopEachReportWaitsForThePlayer()
    {
        RecordingBoxes boxes;
        ErrorReport::setBoxes(&boxes);
        fail("Host unreachable");
        ErrorReport::setLoopEnded(true);
        // Even beside a box still open: no loop is left to show a waiting one.
        fail("WSACleanup");
        fail("WSACleanup");
        QCOMPARE(boxes.waitedFor, (QStringList{"Brindock | WSACleanup", "Brindock | WSACleanup"}));
        QCOMPARE(boxes.opened, QStringList{"Brindock | Host unreachable"});
        boxes.openBox.reset();
        QVERIFY(!ErrorReport::boxOpen());
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Brindock"));
    TestReportWithoutWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_report_without_window.moc"
