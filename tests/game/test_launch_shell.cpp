// The Windows program: the game picture starts the game through the shell (ShellExecuteW), in the
// game's own folder. Run under Wine with a probe program in the game's place; it writes its working
// folder, its own path and its command line into a file.
#include "base/error_report.h"
#include "form_fixture.h"
#include "launch_report.h"
#include "mainwin/lccore.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

class TestLaunchShell : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::unique_ptr<TForm1> m_form;

    // A folder with the probe in it as `name`.
    QString gameFolder(const QString& folderName, const QString& name)
    {
        const QString folder = m_tmp.filePath(folderName);
        if (!QDir().mkpath(folder) || !QFile::copy(BRINDOCK_LAUNCH_PROBE, folder + "/" + name))
            return {};
        return folder;
    }

    void clickPictureAndWait(const QString& box, const QString& reportPath)
    {
        m_form->wc3path->setText(box);
        QTest::mouseClick(m_form->Image1, Qt::LeftButton);
        QVERIFY(!brindock::ErrorReport::boxOpen());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(reportPath), 30000);
    }

private slots:
    void initTestCase()
    {
        if (QString(BRINDOCK_LAUNCH_PROBE).isEmpty() || !QFileInfo::exists(BRINDOCK_LAUNCH_PROBE))
            QSKIP("The Windows probe was not built (x86_64-w64-mingw32-gcc was not found)");
        QVERIFY(m_tmp.isValid());
        QApplication::setApplicationName("Brindock");
        // The program asks for Windows' own file dialog; the Find test drives Qt's.
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        m_form = makeTestForm();
        m_form->show();
    }

    void cleanupTestCase() { m_form.reset(); }

    // A full path with spaces and characters outside any code page, longer than 80 characters, in
    // another case than on disk: started whole, in its own folder, as the one argument of nothing.
    void fullPathStartsTheGameInItsFolder()
    {
        const QString folder = gameFolder(
            QString::fromUtf8("Games \xc3\x84\xce\xa9\xe2\x82\xac/Warcraft III ") + QString(50, 'x'),
            "Frozen Throne.exe");
        QVERIFY(!folder.isEmpty());
        const QString box = QDir::toNativeSeparators(folder + "/frozen throne.EXE");
        QVERIFY(box.size() >= 80);

        clickPictureAndWait(box, folder + "/launched.txt");
        if (QTest::currentTestFailed())
            return;

        const auto report = readReport(folder + "/launched.txt");
        QCOMPARE(report.value("cwd").toLower(), QDir::toNativeSeparators(folder).toLower());
        QCOMPARE(report.value("module").toLower(),
                 QDir::toNativeSeparators(folder + "/Frozen Throne.exe").toLower());
    }

    // Find, as a player uses it: the folder, the file's name typed, Open. The box gets the Windows
    // form of the path, and the picture starts what was chosen.
    void findChoosesTheGameAndThePictureStartsIt()
    {
        const QString folder = gameFolder(QString::fromUtf8("Found \xc3\xa9 here/Warcraft III"), "war3.exe");
        QVERIFY(!folder.isEmpty());
        m_form->wc3path->setText("C:\\old\\text.exe");
        bool opened = false;
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [&, poll] {
            auto* od = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!od)
                return;
            poll->stop();
            poll->deleteLater();
            od->setDirectory(folder);
            if (auto* nameBox = od->findChild<QLineEdit*>("fileNameEdit"))
                QTest::keyClicks(nameBox, "war3.exe");
            QPushButton* open = od->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
            // The button comes alive once the dialog has read the folder.
            if (open && QTest::qWaitFor([open] { return open->isEnabled(); }, 5000)) {
                open->click();
                opened = true;
            } else {
                od->reject();
            }
        });
        poll->start(20);
        QTest::mouseClick(m_form->Button5, Qt::LeftButton);
        QVERIFY(opened);
        const QString chosen = QDir::toNativeSeparators(folder + "/war3.exe");
        QCOMPARE(m_form->wc3path->text(), chosen);

        QTest::mouseClick(m_form->Image1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + "/launched.txt"), 30000);
        QCOMPARE(readReport(folder + "/launched.txt").value("module").toLower(), chosen.toLower());
    }

    // An empty box falls back to war3.exe in the current folder, which is also its working folder.
    void emptyBoxStartsWar3InTheCurrentFolder()
    {
        const QString folder = gameFolder("current", "war3.exe");
        QVERIFY(!folder.isEmpty());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder));
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

        clickPictureAndWait(QString(), folder + "/launched.txt");
        if (QTest::currentTestFailed())
            return;

        const auto report = readReport(folder + "/launched.txt");
        QCOMPARE(report.value("cwd").toLower(), QDir::toNativeSeparators(folder).toLower());
        QCOMPARE(report.value("module").toLower(), QDir::toNativeSeparators(folder + "/war3.exe").toLower());
    }
};

BRINDOCK_GUI_TEST_MAIN(TestLaunchShell)
#include "test_launch_shell.moc"
