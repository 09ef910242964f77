// The game picture and the Find button of the main window, driven offscreen. The game is started
// through a stand-in Wine command: a script that records its arguments, its working folder, the
// Wine prefix it was given and its session, and exits.
#include "base/error.h"
#include "base/error_report.h"
#include "base/ports.h"
#include "mainwin/error_boxes.h"
#include "mainwin/host_window.h"
#include "mainwin/lccore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace
{

// One start of the stand-in Wine command.
struct StartCall {
    // As "pwd -P" printed it, with symbolic links resolved.
    QString workingDirectory;
    // Stays without a value when WINEPREFIX was not set at all, which differs from being set to an
    // empty text.
    std::optional<QString> winePrefix;
    // Zero means that the record held no usable number; checkStart rejects it.
    qint64 parentPid = 0;
    qint64 sessionId = 0;
    QStringList arguments;
};

const QString kMissingText =
    QStringLiteral("Please enter the game filename (fullpath) to WC3:TFT and try again!!");

// canonicalFilePath() is empty for a path that does not exist. The marker text keeps two different
// missing paths from comparing equal and shows the path in the failure output.
QString canonical(const QString& path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QStringLiteral("<missing %1>").arg(path) : c;
}

} // namespace

// Drives the main window's picture and Find button, and the Host window's start button, through
// real clicks and checks what came of them. initTestCase writes a shell script that plays Wine;
// each start of it leaves one record file, which startCalls() reads back and checkStart() judges.
// init() gives each test row empty scratch folders, a new working folder and a new form, so rows
// do not see each other's files. A click that opens a modal window does not return until that
// window closes, so onModal() has to be set up before the click, and its handler leaves its
// findings in local variables that are checked afterwards.
class TestLaunch : public QObject
{
    Q_OBJECT

public slots:
    // The URL handler is called by name through the meta-object system, so this has to be a slot.
    // It is a public one because Qt Test runs private slots as tests.
    void recordOpenedUrl(const QUrl& url) { m_openedUrls.append(url); }

private:
    QTemporaryDir m_tmp;
    QString m_prefix;
    QString m_calls;
    QString m_standIn;
    QString m_savedCwd;
    QString m_cwd;
    // Counts test rows, so that init() can name a new working folder for each.
    int m_testNumber = 0;
    std::unique_ptr<TForm1> m_form;
    QList<QUrl> m_openedUrls;

    QString root() const { return m_tmp.path(); }
    QString work() const { return root() + "/work"; }
    QString driveC() const { return m_prefix + "/drive_c"; }

    // %WORK% a scratch folder, %C% the prefix's C: drive, %CWD% the current working folder; all
    // empty at the start of each test.
    QString expand(QString text) const
    {
        text.replace("%WORK%", work());
        text.replace("%C%", driveC());
        // The data functions run before init() picks the row's folder, so m_cwd is not yet known
        // there. Rows carry the placeholder and the test itself expands it.
        text.replace("%CWD%", m_cwd);
        return text;
    }

    static void makeFile(const QString& path)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    }
    // Creates what a row asks for. Parent folders of files need no entry in `folders`, since
    // makeFile makes them. A failed check in a helper marks the test as failed but returns just
    // from the helper, so the test goes on.
    void makeAll(const QStringList& files, const QStringList& folders)
    {
        for (const QString& folder : folders)
            QVERIFY(QDir().mkpath(expand(folder)));
        for (const QString& file : files)
            makeFile(expand(file));
    }

    void makeForm(const QString& wineCommand)
    {
        // The old form goes first: make_unique builds the new form before the assignment deletes
        // the old one, and two forms would exist for a while.
        m_form.reset();
        brindock::AppOptions options;
        options.winePrefix = m_prefix;
        options.wineCommand = wineCommand;
        m_form = std::make_unique<TForm1>(options);
        // Building the form must not have raised an error report already, or later checks of
        // boxOpen() would mean nothing.
        QVERIFY(!brindock::ErrorReport::boxOpen());
        m_form->show();
        // Focus checks need an active window; focusWidget() stays null without one.
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        // Away from the path box, so that giving it back the focus is seen.
        m_form->ipbox->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), m_form->ipbox);
    }

    QList<StartCall> startCalls() const
    {
        QList<StartCall> calls;
        const QDir dir(m_calls);
        // Files still being written end in .part and are passed over. The order is that of the
        // file names, which are process IDs, so it does not tell which start came first.
        for (const QString& name : dir.entryList({"*.call"}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            StartCall call;
            // Fields end with a zero byte, the one character a path or argument cannot contain, so
            // odd names survive. The last terminator leaves an empty field, which matches no key.
            const QList<QByteArray> fields = f.readAll().split('\0');
            for (const QByteArray& field : fields) {
                const QString text = QString::fromUtf8(field);
                const QString key = text.section('=', 0, 0);
                // Takes everything after the first "=", so "arg=a=b" gives the key "arg" and the
                // value "a=b".
                const QString value = text.section('=', 1);
                if (key == "cwd")
                    call.workingDirectory = value;
                else if (key == "prefix")
                    call.winePrefix = value;
                else if (key == "ppid")
                    call.parentPid = value.trimmed().toLongLong();
                else if (key == "sid")
                    call.sessionId = value.trimmed().toLongLong();
                else if (key == "arg")
                    call.arguments.append(value);
            }
            calls.append(call);
        }
        return calls;
    }

    // As a player does in Find: goes to the folder, types the file's name, clicks Open; false when
    // the dialog did not let it.
    static bool openInFind(QFileDialog* od, const QString& folder, const QString& name)
    {
        od->setDirectory(folder);
        // These widgets exist in the dialog that Qt draws itself. With a native dialog they would
        // not be found and the result would be false.
        auto* nameBox = od->findChild<QLineEdit*>("fileNameEdit");
        auto* buttons = od->findChild<QDialogButtonBox*>();
        if (!nameBox || !buttons)
            return false;
        QTest::keyClicks(nameBox, name);
        QPushButton* open = buttons->button(QDialogButtonBox::Open);
        // The button comes alive once the dialog has read the folder.
        if (!open || !QTest::qWaitFor([open] { return open->isEnabled(); }, 5000))
            return false;
        open->click();
        return true;
    }

    // Hands the next modal window to `handle` once it shows, from within its own loop; `handle`
    // closes it (a dialog left open is rejected afterwards, so that a failing test cannot hang).
    void onModal(std::function<void(QWidget*)> handle)
    {
        // A timer, because the click that opens the window blocks the test: the timeout is then
        // delivered by the modal window's own event loop. The object name lets cleanup() find a
        // watcher that is still waiting.
        auto* poll = new QTimer(this);
        poll->setObjectName("modalPoll");
        const QDeadlineTimer deadline(10000);
        connect(poll, &QTimer::timeout, this, [poll, handle, deadline] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal && !deadline.hasExpired())
                return;
            // Stopped before `handle` runs, since `handle` may process events while it waits, and
            // another timeout would call it a second time.
            poll->stop();
            poll->deleteLater();
            // Time ran out with no window. `handle` is not called, so the caller's variables keep
            // their starting values and its checks fail.
            if (!modal)
                return;
            // `handle` may close and destroy the window; the guarded pointer turns null then
            // instead of dangling.
            QPointer<QWidget> guard(modal);
            handle(modal);
            if (guard && guard->isVisible()) {
                if (auto* dialog = qobject_cast<QDialog*>(guard.data()))
                    dialog->reject();
            }
        });
        poll->start(20);
    }

    // When the click opens the missing-file message, this returns only after the message is
    // closed.
    void clickPicture() { QTest::mouseClick(m_form->Image1, Qt::LeftButton); }

    // What the missing-file message looked like; filled by expectMissingMessage().
    struct SeenMessage {
        // Tells "no box came" apart from a box whose values happen to equal the defaults.
        bool seen = false;
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // Counts custom buttons as well, which standardButtons() leaves out.
        int buttonCount = 0;
        Qt::WindowModality modality = Qt::NonModal;
        QPoint centre, screenCentre;
    };
    // Call before the click. The values are copied while the box is open, as it may be gone when
    // the click returns, and `seen` must live until then.
    void expectMissingMessage(SeenMessage& seen)
    {
        onModal([&seen](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            // Some other window showed: `seen` stays false and onModal() closes the window if it
            // is a dialog.
            if (!box)
                return;
            seen.seen = true;
            seen.text = box->text();
            seen.title = box->windowTitle();
            seen.icon = box->icon();
            seen.buttons = box->standardButtons();
            seen.buttonCount = int(box->buttons().size());
            seen.modality = box->windowModality();
            seen.centre = box->frameGeometry().center();
            seen.screenCentre = box->screen()->availableGeometry().center();
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
        });
    }
    void checkMissingMessage(const SeenMessage& seen)
    {
        QVERIFY2(seen.seen, "no message box was shown");
        QCOMPARE(seen.text, kMissingText);
        QCOMPARE(seen.title, QString("Error"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(seen.buttonCount, 1);
        QCOMPARE(seen.modality, Qt::ApplicationModal);
        // Allows 4 pixels in total, horizontal plus vertical, for rounding: an offset of 2 and 2
        // passes, one of 3 and 2 does not.
        QVERIFY2((seen.centre - seen.screenCentre).manhattanLength() <= 4,
                 qPrintable(QString("box centre %1,%2, screen centre %3,%4")
                                .arg(seen.centre.x())
                                .arg(seen.centre.y())
                                .arg(seen.screenCentre.x())
                                .arg(seen.screenCentre.y())));
    }

    // Judges one recorded start: the whole path as a single argument, the game's folder as working
    // folder, the form's prefix, and a process detached from this one.
    void checkStart(const StartCall& call, const QString& argument, const QString& folder)
    {
        QCOMPARE(call.arguments, QStringList{argument});
        // Both sides are resolved, because the script reports its folder without links while the
        // temporary folder may be reached through one.
        QCOMPARE(canonical(call.workingDirectory), canonical(folder));
        QVERIFY(call.winePrefix);
        QCOMPARE(*call.winePrefix, m_prefix);
        // Detached: not our child, and in a session of its own, so ending brindock (or its
        // terminal) does not end the game.
        QVERIFY(call.parentPid > 0);
        QVERIFY(call.parentPid != qint64(getpid()));
        QVERIFY(call.sessionId > 0);
        // getsid(0) is the session of this test process.
        QVERIFY(call.sessionId != qint64(getsid(0)));
    }

    // The columns of a table of path box texts and the files and folders made for them.
    void launchRows()
    {
        // Tests add their own columns after these three, and each row has to supply its values in
        // that order.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QApplication::setApplicationName("Brindock");
        // The program asks for the system's own file dialog; the tests drive Qt's, which every
        // platform has (offscreen there is no other anyway).
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        brindock::installErrorBoxes();
        m_savedCwd = QDir::currentPath();
        // The prefix: C: as Wine makes it, relative to dosdevices.
        m_prefix = root() + "/pfx";
        QVERIFY(QDir().mkpath(m_prefix + "/dosdevices"));
        QVERIFY(QFile::link("../drive_c", m_prefix + "/dosdevices/c:"));
        m_calls = root() + "/calls";
        QVERIFY(QDir().mkpath(m_calls));
        m_standIn = root() + "/bin/wine-stand-in";
        QVERIFY(QDir().mkpath(root() + "/bin"));
        QFile script(m_standIn);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // $$ is the shell's process ID, so two starts write two records. The record is built as
        // .part and then renamed, so a .call file is complete as soon as it can be seen.
        // ${WINEPREFIX+set} tells an unset variable from an empty one. Field 6 of /proc/<pid>/stat
        // is the session ID; cutting at spaces works as the command name before it contains none.
        // arg() replaces %1 and leaves the %s of printf alone.
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "record='%1/'$$\n"
                                    "{\n"
                                    "  printf 'cwd=%s\\0' \"$(pwd -P)\"\n"
                                    "  if [ \"${WINEPREFIX+set}\" = set ]; then printf 'prefix=%s\\0' "
                                    "\"$WINEPREFIX\"; fi\n"
                                    "  printf 'ppid=%s\\0' \"$PPID\"\n"
                                    "  printf 'sid=%s\\0' \"$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                                    "  for a in \"$@\"; do printf 'arg=%s\\0' \"$a\"; done\n"
                                    "} > \"$record.part\"\n"
                                    "mv \"$record.part\" \"$record.call\"\n")
                         .arg(m_calls)
                         .toUtf8());
        script.close();
        // A newly written file has no execute bit, and a command without it cannot be started.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void init()
    {
        // Clearing driveC() removes its contents but not the drive link, which lies in dosdevices
        // and works again once the folder is recreated.
        for (const QString& folder : {work(), driveC(), m_calls}) {
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
        }
        // The first row gets cwd-1, the next cwd-2. A war3.exe or "pwned" left by one row
        // therefore cannot affect another.
        m_cwd = root() + QStringLiteral("/cwd-%1").arg(++m_testNumber);
        QVERIFY(QDir().mkpath(m_cwd));
        QVERIFY(QDir::setCurrent(m_cwd));
        m_openedUrls.clear();
        // Comes last, so that the form starts with the folders and the working folder already in
        // place.
        makeForm(m_standIn);
    }

    void cleanup()
    {
        // A test that failed before its modal window showed leaves its watcher behind: it must not
        // take the next test's window.
        qDeleteAll(findChildren<QTimer*>("modalPoll"));
        m_form.reset();
        // The handler is registered for the whole process. Removing it here also covers a test
        // that stopped halfway.
        QDesktopServices::unsetUrlHandler("file");
        QDir::setCurrent(m_savedCwd);
    }

    void cleanupTestCase() { QDir::setCurrent(m_savedCwd); }

    // The file named in the box is started if it exists; otherwise war3.exe in the current folder
    // is. `argument` is what Wine must receive and `folder` is where it must run.
    void pictureStartsTheGame_data()
    {
        launchRows();
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("folder");
        // The two names with their slashes make 162 characters, before the scratch folder and the
        // file name are counted.
        const QString longFolder = "%WORK%/" + QString(90, 'd') + "/" + QString(70, 'e');
        // These characters are legal in a Linux file name but mean something to a shell. If a
        // shell ever read the path, the touch command inside it would leave a file named "pwned".
        const QString oddFolder = "%WORK%/it's \"quoted\" $HOME; `touch pwned` & | * \\ (x)";
        const QString thrones = "%C%/Program Files/Warcraft III/Frozen Throne.exe";
        const QString thronesFolder = "%C%/Program Files/Warcraft III";
        QTest::newRow("full unix path")
            << "%WORK%/Warcraft III/war3.exe" << QStringList{"%WORK%/Warcraft III/war3.exe"} << QStringList{}
            << "%WORK%/Warcraft III/war3.exe"
            << "%WORK%/Warcraft III";
        // Both files exist, so this row settles which one wins.
        QTest::newRow("the path box before war3.exe")
            << "%WORK%/Frozen Throne.exe" << QStringList{"%WORK%/Frozen Throne.exe", "%CWD%/war3.exe"}
            << QStringList{} << "%WORK%/Frozen Throne.exe"
            << "%WORK%";
        QTest::newRow("upper-case EXE") << "%WORK%/GAMES/WAR3.EXE" << QStringList{"%WORK%/GAMES/WAR3.EXE"}
                                        << QStringList{} << "%WORK%/GAMES/WAR3.EXE"
                                        << "%WORK%/GAMES";
        QTest::newRow("path of 80+ characters")
            << longFolder + "/war3.exe" << QStringList{longFolder + "/war3.exe"} << QStringList{}
            << longFolder + "/war3.exe" << longFolder;
        QTest::newRow("quotes, $, ; and other shell characters")
            << oddFolder + "/war3 $(touch pwned).exe" << QStringList{oddFolder + "/war3 $(touch pwned).exe"}
            << QStringList{} << oddFolder + "/war3 $(touch pwned).exe" << oddFolder;
        QTest::newRow("relative unix path") << "sub dir/game.exe" << QStringList{"%CWD%/sub dir/game.exe"}
                                            << QStringList{} << "%CWD%/sub dir/game.exe"
                                            << "%CWD%/sub dir";
        // Wine receives the text as typed, while the working folder has the spelling found on
        // disk.
        QTest::newRow("drive path through the drive mapping")
            << "C:\\PROGRAM FILES\\warcraft iii\\frozen throne.EXE" << QStringList{thrones} << QStringList{}
            << "C:\\PROGRAM FILES\\warcraft iii\\frozen throne.EXE" << thronesFolder;
        // The Movies folder is made so that ".." has a real folder to step out of.
        QTest::newRow("drive path with slashes and ..")
            << "c:/Program Files/Movies/../Warcraft III/Frozen Throne.exe" << QStringList{thrones}
            << QStringList{"%C%/Program Files/Movies"}
            << "c:/Program Files/Movies/../Warcraft III/Frozen Throne.exe" << thronesFolder;
        QTest::newRow("empty box, war3.exe in cwd")
            << "" << QStringList{"%CWD%/war3.exe"} << QStringList{} << "%CWD%/war3.exe"
            << "%CWD%";
        QTest::newRow("missing file, war3.exe in cwd")
            << "%WORK%/Frozen Throne.exe" << QStringList{"%CWD%/war3.exe"} << QStringList{}
            << "%CWD%/war3.exe"
            << "%CWD%";
        // The name ends in .exe but is a folder, so it does not count as a game and war3.exe is
        // used.
        QTest::newRow("folder, war3.exe in cwd") << "%WORK%/game.exe" << QStringList{"%CWD%/war3.exe"}
                                                 << QStringList{"%WORK%/game.exe"} << "%CWD%/war3.exe"
                                                 << "%CWD%";
        QTest::newRow("drive path to a missing file, war3.exe in cwd")
            << "C:\\Games\\war3.exe" << QStringList{"%CWD%/war3.exe"} << QStringList{} << "%CWD%/war3.exe"
            << "%CWD%";
        QTest::newRow("drive path to a folder, war3.exe in cwd")
            << "C:\\Program Files" << QStringList{"%CWD%/war3.exe"} << QStringList{"%C%/Program Files"}
            << "%CWD%/war3.exe"
            << "%CWD%";
        // The prefix of this test has a link for c: alone.
        QTest::newRow("unmapped drive, war3.exe in cwd")
            << "E:\\war3.exe" << QStringList{"%CWD%/war3.exe"} << QStringList{} << "%CWD%/war3.exe"
            << "%CWD%";
    }
    void pictureStartsTheGame()
    {
        QFETCH(QString, box);
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QString, argument);
        QFETCH(QString, folder);
        makeAll(files, folders);
        m_form->wc3path->setText(expand(box));
        // Makes sure the row lives up to its name after expansion.
        if (QString::fromLatin1(QTest::currentDataTag()).contains("80+"))
            QVERIFY(m_form->wc3path->text().size() >= 80);

        clickPicture();

        // The script runs as a separate process and writes its record some time after the click
        // has returned.
        QTRY_COMPARE(startCalls().size(), 1);
        checkStart(startCalls().constFirst(), expand(argument), expand(folder));
        QVERIFY(!QApplication::activeModalWidget());
        // Starting war3.exe in place of a missing file must not rewrite what the player typed.
        QCOMPARE(m_form->wc3path->text(), expand(box));
        QVERIFY(m_openedUrls.isEmpty());
        // Nothing parsed the path as shell words.
        QVERIFY(!QFileInfo::exists(m_cwd + "/pwned"));
        // A shell could have run in the form's working folder or in the game's, so both are
        // searched.
        QVERIFY(!QFileInfo::exists(expand(folder) + "/pwned"));
    }

    // No row puts a war3.exe file in the current folder, so the second choice fails as well as the
    // box.
    void noGameShowsTheMessage_data()
    {
        launchRows();
        QTest::newRow("empty box") << "" << QStringList{} << QStringList{};
        QTest::newRow("folder") << "%WORK%/game.exe" << QStringList{} << QStringList{"%WORK%/game.exe"};
        // A neighbour with a longer name must not be taken for the missing file.
        QTest::newRow("missing file")
            << "%WORK%/war3.exe" << QStringList{"%WORK%/war3.exe.bak"} << QStringList{};
        QTest::newRow("drive path to a missing file")
            << "C:\\Games\\war3.exe" << QStringList{"%C%/Games/war2.exe"} << QStringList{};
        QTest::newRow("drive path to a folder") << "C:\\Games" << QStringList{} << QStringList{"%C%/Games"};
        QTest::newRow("unmapped drive") << "E:\\war3.exe" << QStringList{} << QStringList{};
        // The second choice, too, has to be a file and not a folder.
        QTest::newRow("war3.exe in cwd is a folder") << "" << QStringList{} << QStringList{"%CWD%/war3.exe"};
    }
    void noGameShowsTheMessage()
    {
        QFETCH(QString, box);
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        makeAll(files, folders);
        m_form->wc3path->setText(expand(box));

        SeenMessage seen;
        // Set up first, because clickPicture() blocks while the message is open.
        expectMissingMessage(seen);
        clickPicture();

        checkMissingMessage(seen);
        QVERIFY(!QApplication::activeModalWidget());
        // makeForm() put the focus on ipbox, so finding it here shows that it was moved to the
        // path box.
        QTRY_COMPARE(QApplication::focusWidget(), m_form->wc3path);
        QCOMPARE(m_form->wc3path->text(), expand(box));
        // Gives a wrongly started script time to leave its record; checking at once could miss it.
        QTest::qWait(100);
        QVERIFY(startCalls().isEmpty());
        QVERIFY(!brindock::ErrorReport::boxOpen());
    }

    // The message's own loop goes on serving the bridge: timer ticks and datagrams.
    void messageKeepsTheBridgeRunning()
    {
        QSignalSpy ticks(&m_form->timer1, &brindock::ScanTimer::OnTimer);
        QSignalSpy datagrams(&m_form->Udp1, &TUdp::OnReceive);
        bool served = false;
        // Stays at -1 if no modal window ever shows, which is checked after the click.
        int ticksBefore = -1;
        onModal([&](QWidget* modal) {
            ticksBefore = int(ticks.count());
            QUdpSocket peer;
            // The content does not matter here, as the test counts arrivals at the search port and
            // does not look at replies.
            peer.writeDatagram(QByteArray(16, 'x'), QHostAddress::LocalHost, brindock::kSearchPort);
            // Waits inside the message's loop while the box is still open. With 3 ticks at that
            // moment, it needs 5 and at least one datagram within 5 seconds.
            served = QTest::qWaitFor(
                [&] { return ticks.count() >= ticksBefore + 2 && datagrams.count() >= 1; }, 5000);
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                box->button(QMessageBox::Ok)->click();
        });
        clickPicture();
        QVERIFY(ticksBefore >= 0);
        QVERIFY2(served, qPrintable(QString("ticks %1 (before %2), datagrams %3")
                                        .arg(ticks.count())
                                        .arg(ticksBefore)
                                        .arg(datagrams.count())));
    }

    // The second click follows without waiting for the first start, and both must lead to a start
    // of their own.
    void everyClickStartsTheGame()
    {
        makeFile(work() + "/war3.exe");
        m_form->wc3path->setText(work() + "/war3.exe");
        clickPicture();
        clickPicture();
        QTRY_COMPARE(startCalls().size(), 2);
        for (const StartCall& call : startCalls())
            checkStart(call, work() + "/war3.exe", work());
    }

    // A file that exists but does not end in .exe goes to the desktop's handler instead of Wine.
    void otherFilesOpenAsTheDesktopOpensThem_data()
    {
        launchRows();
        QTest::addColumn<QString>("opened");
        QTest::newRow("unix path") << "%WORK%/Read Me.txt" << QStringList{"%WORK%/Read Me.txt"}
                                   << QStringList{} << "%WORK%/Read Me.txt";
        // The URL names the file through the prefix's drive link and with the spelling on disk,
        // not as typed.
        QTest::newRow("drive path") << "c:\\docs\\READ ME.txt" << QStringList{"%C%/Docs/Read Me.txt"}
                                    << QStringList{} << m_prefix + "/dosdevices/c:/Docs/Read Me.txt";
        QTest::newRow("no extension")
            << "%WORK%/war3" << QStringList{"%WORK%/war3"} << QStringList{} << "%WORK%/war3";
    }
    void otherFilesOpenAsTheDesktopOpensThem()
    {
        QFETCH(QString, box);
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QString, opened);
        makeAll(files, folders);
        // Sends file URLs to recordOpenedUrl, so that no desktop program is opened during the
        // test.
        QDesktopServices::setUrlHandler("file", this, "recordOpenedUrl");
        m_form->wc3path->setText(expand(box));
        clickPicture();
        // Needs no waiting: the registered handler is called directly during the click.
        QCOMPARE(m_openedUrls, QList<QUrl>{QUrl::fromLocalFile(expand(opened))});
        QTest::qWait(100);
        QVERIFY(startCalls().isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void missingWineIsReported_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("not on PATH") << "brindock-no-such-wine";
        QTest::newRow("missing file") << "/nonexistent/wine64";
    }
    void missingWineIsReported()
    {
        QFETCH(QString, command);
        // Replaces the form that init() built by one whose Wine command cannot be found.
        makeForm(command);
        makeFile(work() + "/war3.exe");
        m_form->wc3path->setText(work() + "/war3.exe");

        // The handler reports it as an error ...
        QString message;
        // Calling the handler directly lets its exception reach the test; a click goes through the
        // event system instead.
        try {
            m_form->Image1Click();
        } catch (const brindock::Error& e) {
            message = e.message();
        }
        // If nothing was thrown the message is empty and the test fails here.
        QVERIFY2(message.contains("\"" + command + "\""), qPrintable(message));
        QVERIFY(message.contains("Wine"));

        // ... which a click turns into the program's error report.
        clickPicture();
        // The report may open after the click has returned, so it is waited for and answered here
        // without onModal().
        QTRY_VERIFY(brindock::ErrorReport::boxOpen());
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->text(), message);
        QCOMPARE(box->windowTitle(), QString("Brindock"));
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!brindock::ErrorReport::boxOpen());
        QVERIFY(startCalls().isEmpty());
    }

    // Each flag records one step inside the dialog, so that an unchanged box cannot pass merely
    // because the dialog never came.
    void findCancelChangesNothing()
    {
        const QString before = "C:\\Program Files\\Warcraft III\\war3.exe";
        m_form->wc3path->setText(before);
        bool wasOd = false;
        bool nativeAllowed = false;
        bool cancelled = false;
        onModal([&](QWidget* modal) {
            auto* od = qobject_cast<QFileDialog*>(modal);
            wasOd = od && od == m_form->findChild<QFileDialog*>("od");
            if (!od)
                return;
            // Looks at the option of this dialog; initTestCase turned native dialogs off by a
            // separate, application-wide attribute.
            nativeAllowed = !od->testOption(QFileDialog::DontUseNativeDialog);
            if (auto* buttons = od->findChild<QDialogButtonBox*>()) {
                if (QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel)) {
                    cancel->click();
                    // Set just after a real click on Cancel. onModal() would also reject a dialog
                    // left open, and the box would look the same.
                    cancelled = true;
                }
            }
        });
        QTest::mouseClick(m_form->Button5, Qt::LeftButton);
        QVERIFY(wasOd);
        QVERIFY(nativeAllowed);
        QVERIFY(cancelled);
        QCOMPARE(m_form->wc3path->text(), before);
    }

    void findConfirmSetsTheFullPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "%WORK%/Warcraft III"
                               << "Frozen Throne.exe";
        QTest::newRow("path of 80+ characters")
            << "%WORK%/" + QString(60, 'f') + "/" + QString(40, 'g') << "war3.exe";
        QTest::newRow("quotes, $ and ;") << "%WORK%/it's \"a\" $HOME; x"
                                         << "war3 $(touch pwned).exe";
    }
    void findConfirmSetsTheFullPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        const QString file = expand(folder) + "/" + name;
        makeFile(file);
        // An old text that has to be replaced completely by the chosen path.
        m_form->wc3path->setText("C:\\old\\text.exe");
        bool opened = false;
        onModal([&](QWidget* modal) {
            auto* od = qobject_cast<QFileDialog*>(modal);
            if (!od)
                return;
            // False if the name box or the Open button is missing, or if the button stays disabled
            // for 5 seconds.
            opened = openInFind(od, expand(folder), name);
        });
        QTest::mouseClick(m_form->Button5, Qt::LeftButton);
        QVERIFY(opened);
        QCOMPARE(m_form->wc3path->text(), file);

        // And the game picture starts what was chosen.
        clickPicture();
        QTRY_COMPARE(startCalls().size(), 1);
        checkStart(startCalls().constFirst(), file, expand(folder));
        // The name typed into Find contains a touch command in one row; starting the chosen file
        // must not run it.
        QVERIFY(!QFileInfo::exists(expand(folder) + "/pwned"));
    }

    // Start game in the Host window, with no game file found: Find opens over the Host window (the
    // main window's message and its path box would lie under it); what is chosen is started, and the
    // dialog goes back to the main window, where Find opens it next.
    void hostWindowStartWithNoGameOpensFindOverIt_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("a game chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void hostWindowStartWithNoGameOpensFindOverIt()
    {
        QFETCH(bool, choose);
        const QString folder = work() + "/Warcraft III";
        const QString file = folder + "/war3.exe";
        makeFile(file);
        // A local object, so it is destroyed at the end of the test, before cleanup() deletes the
        // form it refers to.
        HostWindow window(*m_form, m_form.get());
        m_form->setHostWindow(&window);
        m_form->show();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // With an empty box and no war3.exe in the current folder no game is found, although
        // `file` is there to be picked.
        m_form->wc3path->clear();
        QWidget* owner = nullptr;
        bool box = false;
        bool opened = false;
        onModal([&](QWidget* modal) {
            box = qobject_cast<QMessageBox*>(modal) != nullptr;
            auto* od = qobject_cast<QFileDialog*>(modal);
            // The dialog must hang below the Host window while it is open. If not, `owner` stays
            // null and the check after the click fails.
            if (!od || od != window.findChild<QFileDialog*>("od"))
                return;
            // Read while the dialog is open, because it returns to the main window afterwards.
            owner = od->parentWidget();
            // Returning with the dialog open is the cancel case: onModal() then rejects it.
            if (!choose)
                return;
            opened = openInFind(od, folder, "war3.exe");
        });

        QTest::mouseClick(window.startButton, Qt::LeftButton);

        QVERIFY(!box);
        QCOMPARE(owner, &window);
        // Direct children only: a search at any depth could also find a dialog still held by a
        // window below the form.
        QVERIFY(m_form->findChild<QFileDialog*>("od", Qt::FindDirectChildrenOnly));
        QVERIFY(!brindock::ErrorReport::boxOpen());
        if (choose) {
            QVERIFY(opened);
            QCOMPARE(m_form->wc3path->text(), file);
            QTRY_COMPARE(startCalls().size(), 1);
            checkStart(startCalls().constFirst(), file, folder);
        } else {
            QCOMPARE(m_form->wc3path->text(), QString());
            // Leaves time for a start that should not happen to show up in the records.
            QTest::qWait(100);
            QVERIFY(startCalls().isEmpty());
        }
    }
};

QTEST_MAIN(TestLaunch)
#include "test_launch.moc"
