// The main, Help and About windows as windows: captions, borders, size that cannot change, placement,
// hints shown, tab order, the keys that close Help and About, the pictures and icon, and the desktop
// entry that `cmake --install` puts in place.
#include "mainwin/controls/art.h"
#include "mainwin/controls/qt_color.h"
#include "windows_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QHelpEvent>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

// Checks how the application's windows look and behave, from flags and placement to keys, pictures
// and the installed menu entry. The windows are made once before the first test and shared until
// the last, so tests that show the main window hide it again at their end. Rows from the data
// methods name a window or control, which the fixture's lookups turn into a widget. Most tests
// then compare the widget's state with fixed values; the last one runs the install step instead
// and reads the files it leaves.
class TestWindows : public WindowsFixture
{
    Q_OBJECT

private slots:
    // QtTest runs none of the tests when this check fails, so they can count on the windows being
    // there.
    void initTestCase() { QVERIFY(createWindows()); }
    void cleanupTestCase() { destroyWindows(); }

    void windows_data();
    void windows();
    void placement_data();
    void placement();
    void noResizeOrMaximise();
    void hintShown_data();
    void hintShown();
    void tabOrder();
    void startPictureDrawnTransparent();
    void aboutPictureStretched();
    void pictureFiles();
    void windowIcon();
    void sixteenthCharacterRefused();
    void enterCloses_data();
    void enterCloses();
    void okButtonCloses_data();
    void okButtonCloses();
    void desktopEntryInstalled();
};

void TestWindows::windows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<bool>("tool");
    QTest::newRow("Form1") << "Form1"
                           << "Brindock 0.5b" << QSize(399, 461) << true << false;
    QTest::newRow("Helpbox") << "Helpbox"
                             << "Help" << QSize(298, 144) << true << true;
    // The About window is the one row without a close box, so its title bar offers no way to close
    // it.
    QTest::newRow("AboutBox") << "AboutBox"
                              << "About" << QSize(298, 273) << false << true;
    QTest::newRow("HostWindow") << "HostWindow"
                                << "Host" << QSize(298, 294) << true << true;
}

void TestWindows::windows()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QSize, client);
    QFETCH(bool, closeBox);
    QFETCH(bool, tool);
    QWidget* w = window(name);
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), caption);
    QCOMPARE(w->size(), client);
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(w->minimumSize(), client);
    QCOMPARE(w->maximumSize(), client);
    const Qt::WindowFlags flags = w->windowFlags();
    // CustomizeWindowHint turns off the default title bar hints, so the window has just the ones
    // set by name. Without it, Qt could add buttons that the checks below rule out.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QCOMPARE(flags.testFlag(Qt::WindowCloseButtonHint), closeBox);
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    // The whole type is compared, because Qt::Tool is made of several bits and shares some of them
    // with Qt::Dialog and Qt::Window. Testing a single shared bit would take a plain dialog for a
    // tool window.
    QCOMPARE(w->windowType() == Qt::Tool, tool);
}

void TestWindows::placement_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Form1") << "Form1";
    QTest::newRow("Helpbox") << "Helpbox";
    QTest::newRow("AboutBox") << "AboutBox";
    QTest::newRow("HostWindow") << "HostWindow";
}

void TestWindows::placement()
{
    QFETCH(QString, name);
    QWidget* w = window(name);
    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    // The main window is centred on the space of all screens together, less panels and the like;
    // the other windows are centred on the whole primary screen.
    const QRect area =
        name == QLatin1String("Form1") ? screen->availableVirtualGeometry() : screen->geometry();
    const QPoint centre = w->pos() + QPoint(w->width() / 2, w->height() / 2);
    // Halving whole numbers can move a centre by a pixel on each axis, hence the allowance of 2.
    // An area 800 wide that starts at 0 has its centre at 399, as its last column is 799.
    QVERIFY2((centre - area.center()).manhattanLength() <= 2,
             qPrintable(QStringLiteral("centre %1,%2 of area %3,%4")
                            .arg(centre.x())
                            .arg(centre.y())
                            .arg(area.center().x())
                            .arg(area.center().y())));
}

void TestWindows::noResizeOrMaximise()
{
    TForm1& form = *m_form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // QWidget::resize keeps within the minimum and maximum sizes, so 600 by 700 comes out as 399
    // by 461.
    form.resize(600, 700);
    QCOMPARE(form.size(), QSize(399, 461));
    form.showMaximized();
    // The wait runs the event loop, since the window may leave the maximised state only once its
    // events are handled. The same goes for full screen below.
    QTRY_VERIFY(!(form.windowState() & Qt::WindowMaximized));
    QCOMPARE(form.size(), QSize(399, 461));
    form.setWindowState(Qt::WindowFullScreen);
    QTRY_VERIFY(!(form.windowState() & Qt::WindowFullScreen));
    QCOMPARE(form.size(), QSize(399, 461));
    form.showNormal();
    QVERIFY(form.windowHandle());
    // The limits must also reach the QWindow beneath the widget, because the platform's window
    // manager is told of those.
    QCOMPARE(form.windowHandle()->minimumSize(), QSize(399, 461));
    QCOMPARE(form.windowHandle()->maximumSize(), QSize(399, 461));
    form.hide();
}

void TestWindows::hintShown_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::newRow("Reset") << "Button1"
                           << "Reset ALL Network Processes";
    QTest::newRow("picture") << "Image1"
                             << "Start Warcraft 3 Game!";
    QTest::newRow("Find") << "Button5"
                          << "Find the game EXECUTABLE";
    QTest::newRow("Host") << "Button7"
                          << "Host a game for players over the internet";
}

// Resting the mouse on a control asks it for its hint; the hint then shows.
void TestWindows::hintShown()
{
    QFETCH(QString, name);
    QFETCH(QString, hint);
    TForm1& form = *m_form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget* w = control(QStringLiteral("Form1"), name);
    QVERIFY(w);
    // The application has one tooltip for all its widgets. One left from the row before would pass
    // the visibility check, and as hiding may take a moment, the test waits until it is gone.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    const QPoint at = w->rect().center();
    // Sending the help event directly avoids waiting for the hover delay. It carries the point
    // twice, in the control's coordinates and in the screen's.
    QHelpEvent rest(QEvent::ToolTip, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &rest);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), hint);
    QToolTip::hideText();
    form.hide();
}

void TestWindows::tabOrder()
{
    TForm1& form = *m_form;
    form.show();
    // QApplication::focusWidget() reports a widget only while its window is active, so activation
    // has to come before setting the focus.
    QVERIFY(activate(&form));
    form.ipbox->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), form.ipbox);
    QStringList visited{form.ipbox->objectName()};
    // Fifteen presses after the starting box give sixteen names. The last must be ipbox again,
    // which shows that the order is a closed ring of fifteen controls. It also shows that Tab
    // leaves the cons text box instead of being typed into it.
    for (int i = 0; i < 15; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // With no widget in focus an empty name is recorded, which matches nothing in the expected
        // list.
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    const QStringList expected{"ipbox",   "Button1", "Button7", "cons",  "Button2", "Button3",
                               "wc3path", "wc3name", "Button5", "gname", "gemp",    "gmax",
                               "kbm",     "Button6", "Button4", "ipbox"};
    QCOMPARE(visited, expected);
    form.hide();
}

void TestWindows::startPictureDrawnTransparent()
{
    TForm1& form = *m_form;
    const QImage picture = form.Image1->pixmap().toImage();
    // The size is taken in device-independent pixels, so the check also holds on a scaled display,
    // where the pixmap has more pixels.
    QCOMPARE(form.Image1->pixmap().deviceIndependentSize().toSize(), QSize(97, 81));
    QVERIFY(picture.hasAlphaChannel());
    // The stored picture's background (its bottom-left colour) is left out, so the window shows there.
    const QImage shot = form.grab(form.Image1->geometry()).toImage();
    // Two opposite corners, bottom-left and top-right, must show the black of the window behind
    // the picture.
    QCOMPARE(shot.pixelColor(0, shot.height() - 1).rgb(),
             brindock::toQColor(brindock::NamedColor::clBlack).rgb());
    QCOMPARE(shot.pixelColor(shot.width() - 1, 0).rgb(),
             brindock::toQColor(brindock::NamedColor::clBlack).rgb());
    // The stored picture is 48 by 48, so (0, 47) is its bottom-left pixel, the background colour
    // that must not appear in the grab.
    const QRgb key = brindock::startImage().pixel(0, 47);
    int keyPixels = 0, drawn = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // Each comparison adds 1 when true and 0 when false.
            keyPixels += shot.pixel(x, y) == key;
            drawn += shot.pixel(x, y) != brindock::toQColor(brindock::NamedColor::clBlack).rgb();
        }
    }
    QCOMPARE(keyPixels, 0);
    // A picture that was not drawn at all would also have no background pixels, so a good part
    // must differ from black. In a grab of 97 by 81, which is 7857 pixels, that means more than
    // 2619.
    QVERIFY(drawn > shot.width() * shot.height() / 3);
}

void TestWindows::aboutPictureStretched()
{
    auto* picture = qobject_cast<QLabel*>(control(QStringLiteral("AboutBox"), QStringLiteral("Image1")));
    QVERIFY(picture);
    QVERIFY(picture->hasScaledContents());
    // The label holds the picture at its stored size and scales it when painting, which is why the
    // grab below is 281 by 161 instead.
    QCOMPARE(picture->pixmap().size(), QSize(413, 285));
    const QImage shot = picture->grab().toImage();
    QCOMPARE(shot.size(), QSize(281, 161));
    // The picture fills the control: its corners are the picture's, not the window's colour.
    const QImage stored = brindock::aboutImage();
    // Each pair joins a point in the grab to its source in the stored picture: first pixel to
    // first, then the last of 281 by 161 to the last of 413 by 285.
    for (auto [at, from] : {std::pair{QPoint(0, 0), QPoint(0, 0)}, {QPoint(280, 160), QPoint(412, 284)}}) {
        const QColor a = shot.pixelColor(at), b = stored.pixelColor(from);
        // Scaling blends neighbouring pixels, so the colours need only be close: the three channel
        // differences together must stay below 40.
        QVERIFY(qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 40);
    }
}

void TestWindows::pictureFiles()
{
    const QImage icon = brindock::appIcon().pixmap(32, 32).toImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    const QImage iconFile(QStringLiteral(":/brindock/icon32.png"));
    QCOMPARE(iconFile.size(), QSize(32, 32));
    QVERIFY(!iconFile.hasAlphaChannel());
    // Format_RGB32 has a depth of 32 although its fourth byte is unused, so it is accepted by name
    // beside true 24-bit images.
    QCOMPARE(iconFile.depth() == 24 || iconFile.format() == QImage::Format_RGB32, true);

    const QImage start = brindock::startImage();
    QCOMPARE(start.size(), QSize(48, 48));
    QVERIFY(!start.hasAlphaChannel());

    const QImage about = brindock::aboutImage();
    QCOMPARE(about.size(), QSize(413, 285));
    QVERIFY(!about.isGrayscale());
    QFile jpeg(QStringLiteral(":/brindock/about.jpg"));
    QVERIFY(jpeg.open(QIODevice::ReadOnly));
    // These three bytes open a JPEG file, so the resource must hold JPEG data and not just bear
    // the name.
    QCOMPARE(jpeg.read(3), QByteArray("\xff\xd8\xff", 3));
}

void TestWindows::windowIcon()
{
    QVERIFY(!m_form->windowIcon().isNull());
    // QIcon has no equality operator, so the icons are compared as 32 by 32 images.
    QCOMPARE(m_form->windowIcon().pixmap(32, 32).toImage(), brindock::appIcon().pixmap(32, 32).toImage());
    QCOMPARE(QGuiApplication::windowIcon().pixmap(32, 32).toImage(),
             brindock::appIcon().pixmap(32, 32).toImage());
}

// The player name box takes at most 15 typed characters; a longer name the program puts there stays
// whole. The limit is the game settings' own piece; this checks it is in place on the window.
void TestWindows::sixteenthCharacterRefused()
{
    TForm1& form = *m_form;
    form.show();
    QVERIFY(activate(&form));
    form.wc3name->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), form.wc3name);
    form.wc3name->clear();
    QTest::keyClicks(form.wc3name, QStringLiteral("FifteenCharName"));
    QCOMPARE(form.wc3name->text(), QStringLiteral("FifteenCharName"));
    // The box already holds 15 characters, so this key must change nothing.
    QTest::keyClick(form.wc3name, Qt::Key_X);
    QCOMPARE(form.wc3name->text(), QStringLiteral("FifteenCharName"));
    // This name has 19 characters. A plain QLineEdit maximum length would cut it in setText too,
    // so the limit has to act on typing alone.
    const QString stored = QStringLiteral("AStoredNameOfTwenty");
    form.wc3name->setText(stored);
    QCOMPARE(form.wc3name->text(), stored);
    form.wc3name->clear();
    form.hide();
}

void TestWindows::enterCloses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    // Return is the key of the main keyboard and Enter that of the number pad; Qt tells them
    // apart, so each has its own row.
    QTest::newRow("Help, Return") << "Helpbox" << int(Qt::Key_Return);
    QTest::newRow("Help, Enter") << "Helpbox" << int(Qt::Key_Enter);
    QTest::newRow("About, Return") << "AboutBox" << int(Qt::Key_Return);
    QTest::newRow("About, Enter") << "AboutBox" << int(Qt::Key_Enter);
}

// Help and About are shown modally by their buttons; Enter in the shown window closes it with OK.
void TestWindows::enterCloses()
{
    QFETCH(QString, name);
    QFETCH(int, key);
    auto* dialog = qobject_cast<QDialog*>(window(name));
    QVERIFY(dialog);
    bool pressed = false;
    // The timer must be set before the button's method is called, because that call does not
    // return until the modal window closes. The timer fires inside the window's own event loop,
    // while the locals captured by reference still exist.
    QTimer::singleShot(0, dialog, [&] {
        // The key goes to the child that has the focus, as real typing would, or to the dialog
        // itself when no child has it.
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        // This is read before the key is sent, as the dialog is no longer the active modal widget
        // once it has closed.
        pressed = QApplication::activeModalWidget() == dialog;
        QTest::keyClick(target, Qt::Key(key));
    });
    // Should Enter not close it, this ends the wait with a result that fails the test.
    QTimer::singleShot(5000, dialog, [dialog] { dialog->done(-1); });
    if (name == QLatin1String("Helpbox"))
        m_form->Button4Click();
    else
        m_form->Button6Click();
    QVERIFY(pressed);
    // Accepted tells a close through OK from the fallback timer, which leaves -1.
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(!dialog->isVisible());
}

void TestWindows::okButtonCloses_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Help") << "Helpbox";
    QTest::newRow("About") << "AboutBox";
}

void TestWindows::okButtonCloses()
{
    QFETCH(QString, name);
    auto* dialog = qobject_cast<QDialog*>(window(name));
    auto* ok = qobject_cast<QPushButton*>(control(name, QStringLiteral("OKButton")));
    QVERIFY(dialog && ok);
    // Being the default button is what lets Enter press OK from elsewhere in the dialog.
    QVERIFY(ok->isDefault());
    // Unlike exec(), open() returns at once, so the test can click the button itself without a
    // timer.
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(!dialog->isVisible());
}

// `cmake --install` puts a menu entry and its icon where the desktop looks for them.
void TestWindows::desktopEntryInstalled()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QByteArray buildDir = qgetenv("BRINDOCK_BUILD_DIR");
    if (buildDir.isEmpty())
        QSKIP("BRINDOCK_BUILD_DIR is not set");
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // The prefix given here overrides the configured one, so the files land in the temporary
    // directory and not in the system.
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QString::fromLocal8Bit(buildDir),
                                            QStringLiteral("--prefix"), prefix.path()});
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitCode() == 0, install.readAll().constData());

    const QString entryPath = prefix.filePath(QStringLiteral("share/applications/brindock.desktop"));
    QVERIFY(QFile::exists(entryPath));
    QFile entryFile(entryPath);
    QVERIFY(entryFile.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(entryFile.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
    QMap<QString, QString> entry;
    for (const QString& line : lines.mid(1)) {
        // Only the first equals sign splits a line, so a value may contain more of them.
        // "Exec=brindock" has it at 4, giving the key "Exec" and the value "brindock". Lines
        // without one (-1), or starting with one (0), are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            entry.insert(line.left(eq), line.mid(eq + 1));
    }
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Brindock"));
    QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("brindock"));
    QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral("brindock"));
    QCOMPARE(entry.value(QStringLiteral("Terminal")), QStringLiteral("false"));
    // Categories is a list with semicolons, so "Game" is looked for as a whole item:
    // "Game;Utility;" splits into "Game", "Utility" and an empty string.
    QVERIFY(
        entry.value(QStringLiteral("Categories")).split(QLatin1Char(';')).contains(QStringLiteral("Game")));
    QVERIFY(QFile::exists(prefix.filePath(QStringLiteral("bin/brindock"))));

    for (int size : {32, 48, 64, 128, 256}) {
        const QString icon =
            prefix.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/brindock.png").arg(size));
        // An image that is missing or cannot be read loads as a null QImage of size 0 by 0, so
        // this one comparison covers both presence and size.
        QCOMPARE(QImage(icon).size(), QSize(size, size));
    }
#else
    QSKIP("desktop entries are for Linux desktops");
#endif
}

QTEST_MAIN(TestWindows)
#include "test_windows.moc"
