// Finding the game file named in the path box: drive paths through a Wine prefix's drive links,
// paths of this machine as they stand, and how Wine is asked to start the file.
#include "game/launch.h"
#include "game/registry/wine_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks how a typed path is recognised, mapped to a real file and turned into a Wine start, using
// a small tree built once in a temporary folder. initTestCase lays out a prefix with two drive
// links, fills it with empty files and moves the process into the tree's cwd folder, so relative
// rows depend on it having run. The tests after that just look things up and change nothing on
// disk, so they do not depend on each other. Rows write expected paths relative to the temporary
// folder, and the test puts its root in front.
class TestGameFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_prefix;
    // The working folder belongs to the whole process, so it is kept here and put back at the end.
    QString m_savedCwd;

    QString root() const { return m_tmp.path(); }
    // Makes an empty file and its missing parent folders. A failed QVERIFY leaves just this
    // helper, not its caller, but it still marks initTestCase as failed, and Qt Test then runs
    // none of the test functions.
    void makeFile(const QString& path)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // A prefix as Wine lays it out: C: relative to dosdevices, D: somewhere else entirely.
        m_prefix = root() + "/pfx";
        QVERIFY(QDir().mkpath(m_prefix + "/dosdevices"));
        QVERIFY(QDir().mkpath(m_prefix + "/drive_c/Program Files/Warcraft III/Movies"));
        // The link text is resolved from the folder that holds the link, so pfx/dosdevices/c:
        // leads to pfx/drive_c.
        QVERIFY(QFile::link("../drive_c", m_prefix + "/dosdevices/c:"));
        QVERIFY(QDir().mkpath(root() + "/other disk/Games"));
        // An absolute link out of the prefix: the D: row passes only if the link itself is
        // followed, not if drives are assumed to lie beside drive_c.
        QVERIFY(QFile::link(root() + "/other disk", m_prefix + "/dosdevices/d:"));
        makeFile(m_prefix + "/drive_c/Program Files/Warcraft III/Frozen Throne.exe");
        makeFile(m_prefix + "/drive_c/Program Files/Warcraft III/war3.exe");
        makeFile(root() + "/other disk/Games/ROC.exe");
        makeFile(root() + "/cwd/war3.exe");
        // No execute bit: the file exists but cannot be run, which the "not executable" row of
        // wineCommandLookup needs.
        QVERIFY(QFile::setPermissions(root() + "/cwd/war3.exe", QFile::ReadOwner | QFile::WriteOwner));
        makeFile(root() + "/cwd/sub dir/game.exe");
        // A folder with a program's name, so that a lookup checking just the name or mere
        // existence is caught.
        QVERIFY(QDir().mkpath(root() + "/cwd/folder.exe"));
        m_savedCwd = QDir::currentPath();
        // From here on "war3.exe" means cwd/war3.exe in the temporary tree.
        QVERIFY(QDir::setCurrent(root() + "/cwd"));
    }
    // Leaves the tree before m_tmp removes it, which happens later, when the test object is
    // destroyed.
    void cleanupTestCase() { QDir::setCurrent(m_savedCwd); }

    // A drive path is taken to be one ASCII letter, a colon and then a slash or backslash. The
    // false rows each break one part of that.
    void drivePaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("drive");
        QTest::newRow("backslash") << "C:\\Games\\war3.exe" << true;
        QTest::newRow("slash") << "c:/Games/war3.exe" << true;
        QTest::newRow("root") << "Z:\\" << true;
        // Without a separator Windows reads this relative to the drive's current folder, so it
        // does not name a fixed place.
        QTest::newRow("drive-relative") << "C:war3.exe" << false;
        QTest::newRow("drive only") << "C:" << false;
        QTest::newRow("unix absolute") << "/home/p/war3.exe" << false;
        QTest::newRow("unix relative") << "war3.exe" << false;
        QTest::newRow("unc") << "\\\\server\\share\\war3.exe" << false;
        QTest::newRow("digit") << "1:\\war3.exe" << false;
        // Ä counts as a letter in Unicode, so a plain "is it a letter" check would wrongly accept
        // this row.
        QTest::newRow("non-latin letter") << QString::fromUtf8("Ä:\\war3.exe") << false;
        QTest::newRow("empty") << "" << false;
    }
    void drivePaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, drive);
        QCOMPARE(brindock::isWindowsDrivePath(path), drive);
    }

    // Expected results keep the drive link as a path step (pfx/dosdevices/c:/...) and are not
    // resolved to drive_c, while the names below it take their spelling from the disk.
    void driveMapping_data()
    {
        QTest::addColumn<QString>("windowsPath");
        QTest::addColumn<QString>("expected"); // relative to the temp folder; empty: not found
        const QString game = "pfx/dosdevices/c:/Program Files/Warcraft III/Frozen Throne.exe";
        QTest::newRow("exact spelling") << "C:\\Program Files\\Warcraft III\\Frozen Throne.exe" << game;
        QTest::newRow("any case") << "c:\\PROGRAM FILES\\warcraft iii\\frozen throne.EXE" << game;
        QTest::newRow("forward slashes") << "C:/Program Files/Warcraft III/Frozen Throne.exe" << game;
        QTest::newRow("doubled separators")
            << "C:\\\\Program Files\\\\Warcraft III\\Frozen Throne.exe" << game;
        QTest::newRow("dot and dot-dot")
            << "C:\\Program Files\\.\\Warcraft III\\Movies\\..\\Frozen Throne.exe" << game;
        // The root is its own parent, so C:\..\Program Files is the same as C:\Program Files.
        QTest::newRow("dot-dot above the root")
            << "C:\\..\\Program Files\\Warcraft III\\Frozen Throne.exe" << game;
        // The mapping accepts folders too; turning them down is left to existingGameFile, as its
        // "drive path to a folder" row shows.
        QTest::newRow("folder") << "C:\\Program Files\\Warcraft III\\movies"
                                << "pfx/dosdevices/c:/Program Files/Warcraft III/Movies";
        QTest::newRow("other drive") << "D:\\games\\roc.exe"
                                     << "pfx/dosdevices/d:/Games/ROC.exe";
        QTest::newRow("missing file") << "C:\\Program Files\\Warcraft III\\Reign.exe"
                                      << "";
        QTest::newRow("missing folder") << "C:\\Programs\\Warcraft III\\Frozen Throne.exe"
                                        << "";
        // war3.exe exists here but is a file, so nothing can be found beneath it.
        QTest::newRow("below a file") << "C:\\Program Files\\Warcraft III\\war3.exe\\war3.exe"
                                      << "";
        // The prefix has links for c: and d: alone. ROC.exe does exist under D:, so finding it
        // would mean the drive letter was ignored.
        QTest::newRow("unmapped drive") << "E:\\Games\\ROC.exe"
                                        << "";
        QTest::newRow("not a drive path") << "/Program Files/Warcraft III/Frozen Throne.exe"
                                          << "";
    }
    void driveMapping()
    {
        QFETCH(QString, windowsPath);
        QFETCH(QString, expected);
        const auto found = brindock::unixPathForWindowsPath(windowsPath, m_prefix);
        if (expected.isEmpty()) {
            // A wrong hit is printed as the failure message; value_or gives an empty text when
            // there was none.
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
            return;
        }
        QVERIFY(found);
        QCOMPARE(*found, root() + "/" + expected);
    }

    // The file does exist under m_prefix, so the prefix argument is the one thing that can make
    // these lookups fail.
    void driveMappingNeedsThePrefix()
    {
        const QString path = "C:\\Program Files\\Warcraft III\\Frozen Throne.exe";
        QVERIFY(!brindock::unixPathForWindowsPath(path, root() + "/no such prefix"));
        QVERIFY(!brindock::unixPathForWindowsPath(path, QString()));
    }

    // Found files come back absolute even for relative input: "war3.exe" is looked up in the
    // current folder and yields root()/cwd/war3.exe.
    void existingFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // relative to the temp folder; empty: none
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("relative") << "war3.exe"
                                  << "cwd/war3.exe";
        QTest::newRow("relative in a folder") << "sub dir/game.exe"
                                              << "cwd/sub dir/game.exe";
        QTest::newRow("absolute") << root() + "/cwd/sub dir/game.exe"
                                  << "cwd/sub dir/game.exe";
        QTest::newRow("folder") << "folder.exe"
                                << "";
        QTest::newRow("folder, absolute") << root() + "/cwd"
                                          << "";
        QTest::newRow("missing") << "reign.exe"
                                 << "";
        // Just drive paths ignore case. The row relies on a case-sensitive file system, since
        // cwd/war3.exe exists.
        QTest::newRow("unix path is not matched in any case") << "WAR3.EXE"
                                                              << "";
        QTest::newRow("drive path") << "C:\\program files\\warcraft iii\\war3.exe"
                                    << "pfx/dosdevices/c:/Program Files/Warcraft III/war3.exe";
        QTest::newRow("drive path to a folder") << "C:\\Program Files"
                                                << "";
    }
    void existingFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const auto found = brindock::existingGameFile(path, m_prefix);
        if (expected.isEmpty()) {
            QVERIFY2(!found, qPrintable(found.value_or(QString())));
            return;
        }
        QVERIFY(found);
        QCOMPARE(*found, root() + "/" + expected);
    }

    // The decision rests on the ending of the name, in any case; none of these files has to exist.
    void executables_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exe");
        QTest::newRow("lower") << "war3.exe" << true;
        QTest::newRow("upper") << "C:\\WAR3.EXE" << true;
        QTest::newRow("mixed") << "/g/Frozen Throne.Exe" << true;
        QTest::newRow("readme") << "/g/readme.txt" << false;
        QTest::newRow("exe in the middle") << "/g/war3.exe.txt" << false;
        QTest::newRow("no dot") << "/g/war3exe" << false;
    }
    void executables()
    {
        QFETCH(QString, path);
        QFETCH(bool, exe);
        QCOMPARE(brindock::isWindowsExecutable(path), exe);
    }

    // Wine gets a drive path exactly as typed, but a local path in its absolute form. The working
    // folder comes from the local file in both rows, because the typed spelling may not match the
    // disk.
    void wineStart_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("localFile");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("folder");
        QTest::newRow("drive path goes as it stands") << "c:\\program files\\warcraft iii\\war3.exe"
                                                      << "/p/drive_c/Program Files/Warcraft III/war3.exe"
                                                      << "c:\\program files\\warcraft iii\\war3.exe"
                                                      << "/p/drive_c/Program Files/Warcraft III";
        QTest::newRow("unix path goes absolute") << "war3.exe"
                                                 << "/home/p/games/war3.exe"
                                                 << "/home/p/games/war3.exe"
                                                 << "/home/p/games";
    }
    void wineStart()
    {
        QFETCH(QString, path);
        QFETCH(QString, localFile);
        QFETCH(QString, argument);
        QFETCH(QString, folder);
        brindock::AppOptions options;
        options.winePrefix = "/p";
        options.wineCommand = "sh"; // any program on PATH
        const brindock::WineStart start = brindock::wineStartFor(path, localFile, options);
        // One list entry holding the whole path, spaces included, so nothing was split into words.
        QCOMPARE(start.arguments, QStringList{argument});
        QCOMPARE(start.workingDirectory, folder);
        QCOMPARE(start.winePrefix, QString("/p"));
        // The bare name "sh" must have been looked up on PATH and replaced by its full path.
        QVERIFY(QFileInfo(start.program).isAbsolute());
        QCOMPARE(QFileInfo(start.program).fileName(), QString("sh"));
    }

    // An empty program in the result is how wineStartFor says that the Wine command cannot be run.
    // Existing is not enough: a folder and a file without the execute bit both count as not found.
    void wineCommandLookup_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("found");
        QTest::newRow("on PATH") << "sh" << true;
        QTest::newRow("absolute") << "/bin/sh" << true;
        QTest::newRow("not on PATH") << "brindock-no-such-wine" << false;
        QTest::newRow("missing file") << "/nonexistent/wine" << false;
        QTest::newRow("a folder") << "/tmp" << false;
        QTest::newRow("not executable") << root() + "/cwd/war3.exe" << false;
        QTest::newRow("empty") << "" << false;
    }
    void wineCommandLookup()
    {
        QFETCH(QString, command);
        QFETCH(bool, found);
        brindock::AppOptions options;
        options.wineCommand = command;
        QCOMPARE(!brindock::wineStartFor("/g/war3.exe", "/g/war3.exe", options).program.isEmpty(), found);
    }
};

QTEST_GUILESS_MAIN(TestGameFiles)
#include "test_game_files.moc"
