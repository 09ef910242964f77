// The game picture starts a real Windows program through real Wine, in a fresh prefix made for
// this run. The program writes its working folder, its own path and its command line into a file.
#include "base/error_report.h"
#include "launch_report.h"
#include "mainwin/error_boxes.h"
#include "mainwin/lccore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

class TestLaunchWine : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_prefix;
    QString m_wineserver;
    bool m_prefixMade = false;
    std::unique_ptr<TForm1> m_form;

    // Runs a Wine tool in the prefix, its input and output away from any pipe (Wine's background
    // processes keep the first program's output open).
    bool runInPrefix(const QString& program, const QStringList& arguments, int timeoutMs)
    {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("WINEPREFIX", m_prefix);
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(m_tmp.filePath(QFileInfo(program).fileName() + ".log"),
                                      QIODevice::Append);
        process.setStandardErrorFile(m_tmp.filePath(QFileInfo(program).fileName() + ".log"),
                                     QIODevice::Append);
        process.start();
        return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    // The lines key=value of the file the probe writes.
    void clickPictureAndWait(const QString& box, const QString& reportPath)
    {
        m_form->wc3path->setText(box);
        QTest::mouseClick(m_form->Image1, Qt::LeftButton);
        QVERIFY(!brindock::ErrorReport::boxOpen());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(reportPath), 60000);
    }

private slots:
    void initTestCase()
    {
        const QString wine = QStandardPaths::findExecutable("wine");
        m_wineserver = QStandardPaths::findExecutable("wineserver");
        if (wine.isEmpty() || m_wineserver.isEmpty())
            QSKIP("Wine is not installed here (no wine or wineserver on PATH); this test needs real Wine");
        if (QString(BRINDOCK_LAUNCH_PROBE).isEmpty() || !QFileInfo::exists(BRINDOCK_LAUNCH_PROBE))
            QSKIP("The Windows probe was not built (x86_64-w64-mingw32-gcc was not found)");
        QVERIFY(m_tmp.isValid());
        qputenv("WINEDEBUG", "-all");
        QApplication::setApplicationName("Brindock");
        brindock::installErrorBoxes();

        // One fresh prefix for the whole run (about 10 s and 700 MB).
        m_prefix = m_tmp.filePath("pfx");
        QVERIFY2(runInPrefix(wine, {"wineboot", "--init"}, 240000), "wineboot could not make the prefix");
        m_prefixMade = true;
        QVERIFY(QFileInfo(m_prefix + "/dosdevices/c:").isDir());

        brindock::AppOptions options;
        options.winePrefix = m_prefix;
        options.wineCommand = "wine";
        m_form = std::make_unique<TForm1>(options);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
    }

    void cleanupTestCase()
    {
        m_form.reset();
        if (m_prefixMade)
            runInPrefix(m_wineserver, {"-k"}, 30000);
    }

    // A drive path as the game's settings store it, in another case than on disk, with spaces.
    void drivePathStartsTheProgram()
    {
        const QString folder = m_prefix + "/drive_c/Brindock Test/Warcraft III";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(BRINDOCK_LAUNCH_PROBE, folder + "/Frozen Throne.exe"));
        const QString box = "c:\\BRINDOCK TEST\\warcraft iii\\frozen throne.EXE";

        clickPictureAndWait(box, folder + "/launched.txt");
        if (QTest::currentTestFailed())
            return;

        const auto report = readReport(folder + "/launched.txt");
        QCOMPARE(report.value("cwd").toLower(), QString("c:\\brindock test\\warcraft iii"));
        QCOMPARE(report.value("module").toLower(),
                 QString("c:\\brindock test\\warcraft iii\\frozen throne.exe"));
        QVERIFY2(report.value("cmdline").contains(box, Qt::CaseInsensitive),
                 qPrintable(report.value("cmdline")));
    }

    // A path of this machine, as Find gives it, outside the prefix: Wine shows it on drive Z:.
    void unixPathStartsTheProgram()
    {
        const QString folder = m_tmp.filePath("unix games/it's $ here; " + QString(60, 'x'));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(BRINDOCK_LAUNCH_PROBE, folder + "/war3.exe"));
        const QString box = folder + "/war3.exe";
        QVERIFY(box.size() >= 80);

        clickPictureAndWait(box, folder + "/launched.txt");
        if (QTest::currentTestFailed())
            return;

        const auto report = readReport(folder + "/launched.txt");
        const QString windowsFolder = "z:" + QString(folder).replace('/', '\\').toLower();
        QCOMPARE(report.value("cwd").toLower(), windowsFolder);
        QCOMPARE(report.value("module").toLower(), windowsFolder + "\\war3.exe");
    }
};

QTEST_MAIN(TestLaunchWine)
#include "test_launch_wine.moc"
