// The look of the main, Help and About windows: every control's place, size, text, hint, font, colours
// and tab order, the windows' borders and placement, the pictures, and the keys and hints a player
// meets first.
#include "app/app_options.h"
#include "app/error_report.h"
#include "mainwin/abtUnit.h"
#include "mainwin/art.h"
#include "mainwin/fonts.h"
#include "mainwin/hlpunit.h"
#include "mainwin/lccore.h"
#include "mainwin/tcolor.h"
#include "mainwin/tshape.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <memory>

using brindock::Face;

namespace
{

struct Place {
    const char* window;
    const char* control;
    const char* parent;
    QRect rect;
};

// Every control that has a place, as laid out at 96 dots per inch.
const Place places[] = {
    {"Form1", "Label1", "Form1", {8, 8, 75, 20}},
    {"Form1", "Label2", "Form1", {8, 40, 47, 20}},
    {"Form1", "Label3", "Form1", {8, 415, 49, 20}},
    {"Form1", "ipbox", "Form1", {88, 8, 201, 21}},
    {"Form1", "wc3name", "Form1", {88, 40, 201, 24}},
    {"Form1", "Image1", "Form1", {296, 7, 97, 81}},
    {"Form1", "Panel3", "Form1", {8, 72, 281, 104}},
    {"Form1", "Button1", "Form1", {296, 159, 97, 21}},
    {"Form1", "Panel1", "Form1", {8, 183, 281, 121}},
    {"Form1", "SpeedButton1", "Form1", {192, 239, 23, 22}},
    {"Form1", "Button4", "Form1", {296, 217, 97, 25}},
    {"Form1", "Button6", "Form1", {296, 247, 97, 25}},
    {"Form1", "Button2", "Form1", {296, 279, 97, 25}},
    {"Form1", "cons", "Form1", {8, 311, 281, 97}},
    {"Form1", "Panel2", "Form1", {294, 311, 99, 65}},
    {"Form1", "Button3", "Form1", {296, 391, 97, 17}},
    {"Form1", "wc3path", "Form1", {64, 415, 329, 21}},
    {"Form1", "Button5", "Form1", {352, 439, 41, 17}},
    {"Form1", "Label16", "Panel3", {1, 1, 280, 16}},
    {"Form1", "Label9", "Panel3", {16, 24, 134, 13}},
    {"Form1", "Label12", "Panel3", {16, 40, 125, 13}},
    {"Form1", "Label15", "Panel3", {144, 40, 9, 13}},
    {"Form1", "Label13", "Panel3", {16, 56, 129, 13}},
    {"Form1", "Label14", "Panel3", {16, 72, 167, 13}},
    {"Form1", "bulb1", "Panel3", {256, 24, 17, 9}},
    {"Form1", "bulb2", "Panel3", {256, 40, 17, 9}},
    {"Form1", "bulb3", "Panel3", {256, 56, 17, 9}},
    {"Form1", "bulb4", "Panel3", {256, 72, 17, 9}},
    {"Form1", "Label4", "Panel1", {1, 1, 280, 16}},
    {"Form1", "Label6", "Panel1", {8, 16, 87, 16}},
    {"Form1", "gname", "Panel1", {8, 32, 257, 21}},
    {"Form1", "Label8", "Panel1", {8, 56, 65, 16}},
    {"Form1", "Label10", "Panel1", {8, 72, 44, 16}},
    {"Form1", "gemp", "Panel1", {56, 72, 41, 21}},
    {"Form1", "Label7", "Panel1", {8, 96, 29, 16}},
    {"Form1", "gmax", "Panel1", {56, 96, 41, 21}},
    {"Form1", "Label5", "Panel2", {1, 1, 96, 16}},
    {"Form1", "Label11", "Panel2", {8, 25, 84, 16}},
    {"Form1", "kbm", "Panel2", {8, 40, 89, 21}},
    {"Helpbox", "Label3", "Helpbox", {16, 8, 266, 16}},
    {"Helpbox", "Label6", "Helpbox", {16, 24, 262, 16}},
    {"Helpbox", "Label7", "Helpbox", {16, 40, 182, 16}},
    {"Helpbox", "Label1", "Helpbox", {16, 64, 36, 16}},
    {"Helpbox", "bulb1", "Helpbox", {16, 88, 17, 9}},
    {"Helpbox", "Label2", "Helpbox", {40, 88, 50, 13}},
    {"Helpbox", "bulb2", "Helpbox", {16, 104, 17, 9}},
    {"Helpbox", "Label4", "Helpbox", {40, 104, 45, 13}},
    {"Helpbox", "bulb3", "Helpbox", {16, 120, 17, 9}},
    {"Helpbox", "Label5", "Helpbox", {40, 120, 132, 13}},
    {"Helpbox", "OKButton", "Helpbox", {240, 120, 50, 21}},
    {"AboutBox", "Label1", "AboutBox", {48, 8, 216, 16}},
    {"AboutBox", "Label2", "AboutBox", {40, 24, 221, 29}},
    {"AboutBox", "Label3", "AboutBox", {40, 56, 225, 13}},
    {"AboutBox", "Label4", "AboutBox", {32, 80, 238, 13}},
    {"AboutBox", "Image1", "AboutBox", {8, 104, 281, 161}},
    {"AboutBox", "OKButton", "AboutBox", {240, 248, 50, 21}},
};

struct Text {
    const char* window;
    const char* control;
    const char* text;
};

// The fixed texts. The player name and game path come from the game's settings and are not here.
const Text texts[] = {
    {"Form1", "Label1", "Server IP"},
    {"Form1", "Label2", "Name"},
    {"Form1", "Label3", "Game"},
    {"Form1", "ipbox", ""},
    {"Form1", "Button1", "Reset"},
    {"Form1", "Button4", "Help"},
    {"Form1", "Button6", "About"},
    {"Form1", "Button2", "Exit"},
    {"Form1", "cons", "  = Welcome to Brindock 0.5B ="},
    {"Form1", "Button3", "Clear"},
    {"Form1", "Button5", "Find"},
    {"Form1", "SpeedButton1", ""},
    {"Form1", "Label16", "Program Activity LEDs"},
    {"Form1", "Label9", "Local Game Version Retrival"},
    {"Form1", "Label12", "Scanning for Game Server"},
    {"Form1", "Label15", "[ ]"},
    {"Form1", "Label13", "Connected to Game Server"},
    {"Form1", "Label14", "Local Proxy connection established"},
    {"Form1", "Label4", "Game Status"},
    {"Form1", "Label6", "Game Name"},
    {"Form1", "gname", ""},
    {"Form1", "Label8", "Slots Info"},
    {"Form1", "Label10", "Empty"},
    {"Form1", "gemp", ""},
    {"Form1", "Label7", "Max"},
    {"Form1", "gmax", ""},
    {"Form1", "Label5", "Proxy Status"},
    {"Form1", "Label11", "KBytes Thru"},
    {"Form1", "kbm", ""},
    {"Helpbox", "Label3", "Enter the IP and start Warcraft 3! That simple!!"},
    {"Helpbox", "Label6", "Questions? Join the #brindock chat channel"},
    {"Helpbox", "Label7", "Move over the buttons for hints!"},
    {"Helpbox", "Label1", "LEDs "},
    {"Helpbox", "Label2", "Not Active"},
    {"Helpbox", "Label4", "Scanning"},
    {"Helpbox", "Label5", "Link Established/Completed"},
    {"Helpbox", "OKButton", "OK"},
    {"AboutBox", "Label1", "Brindock "},
    {"AboutBox", "Label2", "The Brindock Crew"},
    {"AboutBox", "Label3", "Code, pictures and tests by the crew"},
    {"AboutBox", "Label4", "Thanks to every player who tried it out!"},
    {"AboutBox", "OKButton", "OK"},
};

// Every control of the main window with a hint, and some without.
const Text hints[] = {
    {"Form1", "Image1", "Start Warcraft 3 Game!"},
    {"Form1", "Button1", "Reset ALL Network Processes"},
    {"Form1", "Button4", "Have a nice day! :)"},
    {"Form1", "Button6", "About this program"},
    {"Form1", "Button2", "Have a nice day! :)"},
    {"Form1", "Button3", "Clear the console Window!"},
    {"Form1", "wc3path", "FULL Path to game executable. Eg: C:\\Warcraft3\\war3.exe"},
    {"Form1", "Button5", "Find the game EXECUTABLE"},
    {"Form1", "kbm", "Total Date processed by Brindock"},
    {"Form1", "ipbox", ""},
    {"Form1", "wc3name", ""},
    {"Form1", "cons", ""},
    {"Form1", "gname", ""},
    {"Form1", "Label1", ""},
};

struct Font {
    const char* window;
    const char* control;
    Face face;
    int pixels;
    bool bold;
};

const Font fonts[] = {
    {"Form1", "Form1", Face::Sans, 11, false},       {"Form1", "Label1", Face::Sans, 16, true},
    {"Form1", "Label2", Face::Sans, 16, true},       {"Form1", "Label3", Face::Sans, 16, true},
    {"Form1", "ipbox", Face::Sans, 11, true},        {"Form1", "wc3name", Face::Sans, 13, true},
    {"Form1", "Button1", Face::Comic, 12, true},     {"Form1", "Button4", Face::Comic, 12, true},
    {"Form1", "Button6", Face::Comic, 12, true},     {"Form1", "Button2", Face::Comic, 12, true},
    {"Form1", "Button3", Face::Comic, 12, true},     {"Form1", "cons", Face::Sans, 11, true},
    {"Form1", "wc3path", Face::Sans, 11, true},      {"Form1", "Button5", Face::Comic, 11, true},
    {"Form1", "Label16", Face::Sans, 11, false},     {"Form1", "Label9", Face::Sans, 11, false},
    {"Form1", "Label12", Face::Sans, 11, false},     {"Form1", "Label15", Face::Sans, 8, false},
    {"Form1", "Label13", Face::Sans, 11, false},     {"Form1", "Label14", Face::Sans, 11, false},
    {"Form1", "Label4", Face::Sans, 11, false},      {"Form1", "Label6", Face::Sans, 13, true},
    {"Form1", "gname", Face::Sans, 11, false},       {"Form1", "Label8", Face::Sans, 13, true},
    {"Form1", "Label10", Face::Sans, 13, true},      {"Form1", "gemp", Face::Sans, 11, false},
    {"Form1", "Label7", Face::Sans, 13, true},       {"Form1", "gmax", Face::Sans, 11, false},
    {"Form1", "Label5", Face::Sans, 11, false},      {"Form1", "Label11", Face::Sans, 13, true},
    {"Form1", "kbm", Face::Sans, 11, false},         {"Helpbox", "Helpbox", Face::Sans, 11, false},
    {"Helpbox", "Label3", Face::Sans, 13, false},    {"Helpbox", "Label6", Face::Sans, 13, false},
    {"Helpbox", "Label7", Face::Sans, 13, false},    {"Helpbox", "Label1", Face::Sans, 13, false},
    {"Helpbox", "Label2", Face::Sans, 11, false},    {"Helpbox", "Label4", Face::Sans, 11, false},
    {"Helpbox", "Label5", Face::Sans, 11, false},    {"Helpbox", "OKButton", Face::Sans, 11, false},
    {"AboutBox", "AboutBox", Face::Sans, 11, false}, {"AboutBox", "Label1", Face::Sans, 13, false},
    {"AboutBox", "Label2", Face::Sans, 24, false},   {"AboutBox", "Label3", Face::Sans, 11, false},
    {"AboutBox", "Label4", Face::Sans, 11, false},   {"AboutBox", "OKButton", Face::Sans, 11, false},
};

struct Colour {
    const char* window;
    const char* control;
    QPalette::ColorRole role;
    TColor colour;
};

// Background (Window for labels and panels, Base for boxes) and text colours. A label that the layout
// gives no colour paints its parent's; the main window's clNone is drawn black.
const Colour colours[] = {
    {"Form1", "Form1", QPalette::Window, TColor::clBlack},
    {"Form1", "Form1", QPalette::WindowText, TColor::clWindowText},
    {"Form1", "Label1", QPalette::Window, TColor::clBlack},
    {"Form1", "Label1", QPalette::WindowText, TColor::clGradientActiveCaption},
    {"Form1", "Label2", QPalette::Window, TColor::clInfoText},
    {"Form1", "Label2", QPalette::WindowText, TColor::clGradientActiveCaption},
    {"Form1", "Label3", QPalette::Window, TColor::clBackground},
    {"Form1", "Label3", QPalette::WindowText, TColor::clGradientActiveCaption},
    {"Form1", "ipbox", QPalette::Base, TColor::clCream},
    {"Form1", "ipbox", QPalette::Text, TColor::clWindowText},
    {"Form1", "wc3name", QPalette::Base, TColor::clCream},
    {"Form1", "wc3name", QPalette::Text, TColor::clBlack},
    {"Form1", "cons", QPalette::Base, TColor::clCream},
    {"Form1", "cons", QPalette::Text, TColor::clBlack},
    {"Form1", "wc3path", QPalette::Base, TColor::clCream},
    {"Form1", "wc3path", QPalette::Text, TColor::clBlack},
    {"Form1", "gname", QPalette::Base, TColor::clWindow},
    {"Form1", "gemp", QPalette::Base, TColor::clWindow},
    {"Form1", "gmax", QPalette::Base, TColor::clWindow},
    {"Form1", "kbm", QPalette::Base, TColor::clWindow},
    {"Form1", "Button1", QPalette::ButtonText, TColor::clActiveCaption},
    {"Form1", "Button4", QPalette::ButtonText, TColor::clActiveCaption},
    {"Form1", "Button6", QPalette::ButtonText, TColor::clActiveCaption},
    {"Form1", "Button2", QPalette::ButtonText, TColor::clActiveCaption},
    {"Form1", "Button3", QPalette::ButtonText, TColor::clActiveCaption},
    {"Form1", "Button5", QPalette::ButtonText, TColor::clWindowText},
    {"Form1", "Panel3", QPalette::Window, TColor::clCream},
    {"Form1", "Panel1", QPalette::Window, TColor::clCream},
    {"Form1", "Panel2", QPalette::Window, TColor::clCream},
    {"Form1", "Label16", QPalette::Window, TColor::clSkyBlue},
    {"Form1", "Label16", QPalette::WindowText, TColor::clWindowText},
    {"Form1", "Label4", QPalette::Window, TColor::clSkyBlue},
    {"Form1", "Label5", QPalette::Window, TColor::clSkyBlue},
    {"Form1", "Label9", QPalette::Window, TColor::clCream},
    {"Form1", "Label12", QPalette::Window, TColor::clCream},
    {"Form1", "Label15", QPalette::Window, TColor::clCream},
    {"Form1", "Label15", QPalette::WindowText, TColor::clWindowText},
    {"Form1", "Label13", QPalette::Window, TColor::clCream},
    {"Form1", "Label14", QPalette::Window, TColor::clCream},
    {"Form1", "Label6", QPalette::Window, TColor::clCream},
    {"Form1", "Label6", QPalette::WindowText, TColor::clWindowText},
    {"Form1", "Label8", QPalette::Window, TColor::clCream},
    {"Form1", "Label10", QPalette::Window, TColor::clCream},
    {"Form1", "Label7", QPalette::Window, TColor::clCream},
    {"Form1", "Label11", QPalette::Window, TColor::clCream},
    {"Form1", "Label11", QPalette::WindowText, TColor::clWindowText},
    {"Helpbox", "Helpbox", QPalette::Window, TColor::clBackground},
    {"Helpbox", "Helpbox", QPalette::WindowText, TColor::clWindowText},
    {"Helpbox", "Label3", QPalette::WindowText, TColor::clGradientInactiveCaption},
    {"Helpbox", "Label6", QPalette::WindowText, TColor::clGradientInactiveCaption},
    {"Helpbox", "Label7", QPalette::WindowText, TColor::clGradientInactiveCaption},
    {"Helpbox", "Label1", QPalette::WindowText, TColor::clGradientInactiveCaption},
    {"Helpbox", "Label2", QPalette::WindowText, TColor::clGradientInactiveCaption},
    {"Helpbox", "Label4", QPalette::WindowText, TColor::clGradientInactiveCaption},
    {"Helpbox", "Label5", QPalette::WindowText, TColor::clGradientInactiveCaption},
    {"AboutBox", "AboutBox", QPalette::Window, TColor::clBackground},
    {"AboutBox", "AboutBox", QPalette::WindowText, TColor::clWindowText},
    {"AboutBox", "Label1", QPalette::Window, TColor::clBackground},
    {"AboutBox", "Label1", QPalette::WindowText, TColor::clYellow},
    {"AboutBox", "Label2", QPalette::WindowText, TColor::clWindow},
    {"AboutBox", "Label3", QPalette::WindowText, TColor::clGradientInactiveCaption},
    {"AboutBox", "Label4", QPalette::WindowText, TColor::clGradientInactiveCaption},
};

struct Led {
    const char* window;
    const char* control;
    TColor fill;
};

const Led leds[] = {
    {"Form1", "bulb1", TColor::clRed},    {"Form1", "bulb2", TColor::clRed},
    {"Form1", "bulb3", TColor::clRed},    {"Form1", "bulb4", TColor::clRed},
    {"Helpbox", "bulb1", TColor::clRed},  {"Helpbox", "bulb2", TColor::clYellow},
    {"Helpbox", "bulb3", TColor::clLime},
};

// Makes `window` the active window. The offscreen platform does not tell the application again about
// a window that was hidden and shown while it kept the focus, so another window takes it in between.
bool activate(QWidget* window)
{
    if (!window->isActiveWindow()) {
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.show();
        other.activateWindow();
        if (!QTest::qWaitForWindowActive(&other))
            return false;
    }
    window->activateWindow();
    return QTest::qWaitForWindowActive(window) &&
           QTest::qWaitFor([window] { return window->isActiveWindow(); });
}

QString text(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
        return memo->toPlainText();
    return QStringLiteral("<no text>");
}

} // namespace

class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void windows_data();
    void windows();
    void placement_data();
    void placement();
    void noResizeOrMaximise();

    void geometry_data();
    void geometry();
    void texts_data();
    void texts();
    void hints_data();
    void hints();
    void hintShown_data();
    void hintShown();
    void handCursor_data();
    void handCursor();
    void fonts_data();
    void fonts();
    void fontFaces();
    void colours_data();
    void colours();
    void darkDesktopTheme();
    void ledShapes_data();
    void ledShapes();
    void tabOrder();

    void label15GrowsWithItsText();
    void speedButtonHiddenUnderPanel();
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

private:
    QWidget* window(const QString& name) const;
    QWidget* control(const QString& windowName, const QString& name) const;

    QTemporaryDir m_prefix;
    std::unique_ptr<TForm1> m_form;
    std::unique_ptr<THelpbox> m_helpbox;
    std::unique_ptr<TAboutBox> m_aboutBox;
};

QWidget* TestLayout::window(const QString& name) const
{
    if (name == QLatin1String("Form1"))
        return m_form.get();
    if (name == QLatin1String("Helpbox"))
        return m_helpbox.get();
    if (name == QLatin1String("AboutBox"))
        return m_aboutBox.get();
    return nullptr;
}

QWidget* TestLayout::control(const QString& windowName, const QString& name) const
{
    QWidget* w = window(windowName);
    if (!w || w->objectName() == name)
        return w;
    const QList<QWidget*> found = w->findChildren<QWidget*>(name);
    return found.size() == 1 ? found.first() : nullptr;
}

void TestLayout::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    brindock::ErrorReport::setStyle(brindock::ErrorReport::Style::Stderr);
    AppOptions options;
    options.winePrefix = m_prefix.path();
    m_form = std::make_unique<TForm1>(options);
    m_aboutBox = std::make_unique<TAboutBox>();
    m_helpbox = std::make_unique<THelpbox>();
    m_form->setDialogs(m_helpbox.get(), m_aboutBox.get());
}

void TestLayout::cleanupTestCase()
{
    m_form.reset();
    m_helpbox.reset();
    m_aboutBox.reset();
}

void TestLayout::windows_data()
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
    QTest::newRow("AboutBox") << "AboutBox"
                              << "About" << QSize(298, 273) << false << true;
}

void TestLayout::windows()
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
    QCOMPARE(w->minimumSize(), client);
    QCOMPARE(w->maximumSize(), client);
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QCOMPARE(flags.testFlag(Qt::WindowCloseButtonHint), closeBox);
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(w->windowType() == Qt::Tool, tool);
}

void TestLayout::placement_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Form1") << "Form1";
    QTest::newRow("Helpbox") << "Helpbox";
    QTest::newRow("AboutBox") << "AboutBox";
}

void TestLayout::placement()
{
    QFETCH(QString, name);
    QWidget* w = window(name);
    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QRect area =
        name == QLatin1String("Form1") ? screen->availableVirtualGeometry() : screen->geometry();
    const QPoint centre = w->pos() + QPoint(w->width() / 2, w->height() / 2);
    QVERIFY2((centre - area.center()).manhattanLength() <= 2,
             qPrintable(QStringLiteral("centre %1,%2 of area %3,%4")
                            .arg(centre.x())
                            .arg(centre.y())
                            .arg(area.center().x())
                            .arg(area.center().y())));
}

void TestLayout::noResizeOrMaximise()
{
    TForm1& form = *m_form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.resize(600, 700);
    QCOMPARE(form.size(), QSize(399, 461));
    form.showMaximized();
    QTRY_VERIFY(!(form.windowState() & Qt::WindowMaximized));
    QCOMPARE(form.size(), QSize(399, 461));
    form.setWindowState(Qt::WindowFullScreen);
    QTRY_VERIFY(!(form.windowState() & Qt::WindowFullScreen));
    QCOMPARE(form.size(), QSize(399, 461));
    form.showNormal();
    QVERIFY(form.windowHandle());
    QCOMPARE(form.windowHandle()->minimumSize(), QSize(399, 461));
    QCOMPARE(form.windowHandle()->maximumSize(), QSize(399, 461));
    form.hide();
}

void TestLayout::geometry_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("rect");
    for (const Place& p : places)
        QTest::addRow("%s.%s", p.window, p.control) << p.window << p.control << p.parent << p.rect;
}

void TestLayout::geometry()
{
    QFETCH(QString, windowName);
    QFETCH(QString, name);
    QFETCH(QString, parentName);
    QFETCH(QRect, rect);
    QWidget* w = control(windowName, name);
    QVERIFY2(w, "no such control, or more than one");
    QVERIFY(w->parentWidget());
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    QCOMPARE(w->geometry(), rect);
}

void TestLayout::texts_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    for (const Text& t : ::texts)
        QTest::addRow("%s.%s", t.window, t.control) << t.window << t.control << QString::fromUtf8(t.text);
}

void TestLayout::texts()
{
    QFETCH(QString, windowName);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QWidget* w = control(windowName, name);
    QVERIFY(w);
    QCOMPARE(text(w), expected);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // The text fits its label: nothing is cut off at the right or bottom.
        const QSize needed = label->fontMetrics().size(Qt::TextSingleLine, expected);
        QVERIFY2(needed.width() <= label->width(), qPrintable(QString::number(needed.width())));
        QVERIFY2(needed.height() <= label->height(), qPrintable(QString::number(needed.height())));
    }
}

void TestLayout::hints_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    for (const Text& t : ::hints)
        QTest::addRow("%s.%s", t.window, t.control) << t.window << t.control << QString::fromUtf8(t.text);
}

void TestLayout::hints()
{
    QFETCH(QString, windowName);
    QFETCH(QString, name);
    QFETCH(QString, hint);
    QWidget* w = control(windowName, name);
    QVERIFY(w);
    QCOMPARE(w->toolTip(), hint);
}

void TestLayout::hintShown_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::newRow("Reset") << "Button1"
                           << "Reset ALL Network Processes";
    QTest::newRow("picture") << "Image1"
                             << "Start Warcraft 3 Game!";
    QTest::newRow("Find") << "Button5"
                          << "Find the game EXECUTABLE";
}

// Resting the mouse on a control asks it for its hint; the hint then shows.
void TestLayout::hintShown()
{
    QFETCH(QString, name);
    QFETCH(QString, hint);
    TForm1& form = *m_form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget* w = control(QStringLiteral("Form1"), name);
    QVERIFY(w);
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    const QPoint at = w->rect().center();
    QHelpEvent rest(QEvent::ToolTip, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &rest);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), hint);
    QToolTip::hideText();
    form.hide();
}

void TestLayout::handCursor_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name : {"Button1", "Button2", "Button3", "Button4", "Button5", "Button6", "Image1"})
        QTest::newRow(name) << name;
}

void TestLayout::handCursor()
{
    QFETCH(QString, name);
    QWidget* w = control(QStringLiteral("Form1"), name);
    QVERIFY(w);
    QCOMPARE(w->cursor().shape(), Qt::PointingHandCursor);
}

void TestLayout::fonts_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    for (const Font& f : ::fonts)
        QTest::addRow("%s.%s", f.window, f.control)
            << f.window << f.control << brindock::fontFamily(f.face) << f.pixels << f.bold;
}

void TestLayout::fonts()
{
    QFETCH(QString, windowName);
    QFETCH(QString, name);
    QFETCH(QString, family);
    QFETCH(int, pixels);
    QFETCH(bool, bold);
    QWidget* w = control(windowName, name);
    QVERIFY(w);
    const QFont font = w->font();
    QCOMPARE(font.family(), family);
    QCOMPARE(font.pixelSize(), pixels);
    QCOMPARE(font.bold(), bold);
    QVERIFY(!font.italic());
    QVERIFY(!font.underline());
    // The face drawn is the one chosen, not a silent substitute.
    QCOMPARE(QFontInfo(font).family(), family);
}

// The named faces where the system has them, else the close matches that setup installs.
void TestLayout::fontFaces()
{
    const QStringList installed = QFontDatabase::families();
    auto has = [&](const char* name) { return installed.contains(QLatin1String(name), Qt::CaseInsensitive); };
    const QString sans = brindock::fontFamily(Face::Sans);
    const QString comic = brindock::fontFamily(Face::Comic);
    if (has("MS Sans Serif"))
        QCOMPARE(sans.toLower(), QStringLiteral("ms sans serif"));
    else if (has("Liberation Sans") && !has("Microsoft Sans Serif"))
        QCOMPARE(sans, QStringLiteral("Liberation Sans"));
    if (has("Comic Sans MS"))
        QCOMPARE(comic.toLower(), QStringLiteral("comic sans ms"));
    else if (has("Comic Neue"))
        QCOMPARE(comic, QStringLiteral("Comic Neue"));
    QVERIFY(installed.contains(sans));
    QVERIFY(installed.contains(comic));
    // Chosen once: asking again gives the same.
    QCOMPARE(brindock::fontFamily(Face::Sans), sans);
}

void TestLayout::colours_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("expected");
    for (const Colour& c : ::colours) {
        QTest::addRow("%s.%s.%s", c.window, c.control, c.role == QPalette::Window ? "back" : "text")
            << c.window << c.control << int(c.role) << toQColor(c.colour);
    }
}

void TestLayout::colours()
{
    QFETCH(QString, windowName);
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QColor, expected);
    QWidget* w = control(windowName, name);
    QVERIFY(w);
    QCOMPARE(w->palette().color(QPalette::ColorRole(role)), expected);
    if (role == QPalette::Window) {
        // Painted, not just set: the labels and panels are opaque.
        QVERIFY(w->autoFillBackground());
        const QImage shot = w->grab().toImage();
        // Inside a panel's bevel; at the last pixel of a label, clear of its text.
        const int inset = qobject_cast<QFrame*>(w) && !qobject_cast<QLabel*>(w) ? 3 : 1;
        QCOMPARE(shot.pixelColor(shot.width() - inset, shot.height() - inset).rgb(), expected.rgb());
    }
}

// A dark desktop theme does not reach the windows: their colours stay the ones they were made with.
void TestLayout::darkDesktopTheme()
{
    const QPalette before = QApplication::palette();
    QPalette dark;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(30, 30, 30));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        dark.setColor(role, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    const QPalette standard = QApplication::style()->standardPalette();
    {
        // Its endpoints are taken by the fixture's window; that error only goes to stderr.
        AppOptions options;
        options.winePrefix = m_prefix.path();
        TForm1 form(options);
        THelpbox helpbox;
        QCOMPARE(form.findChild<QLabel*>(QStringLiteral("Label6"))->palette().color(QPalette::WindowText),
                 QColor(Qt::black));
        QCOMPARE(form.gname->palette().color(QPalette::Base), QColor(Qt::white));
        QCOMPARE(form.gname->palette().color(QPalette::Text), standard.color(QPalette::Text));
        QCOMPARE(form.Button1->palette().color(QPalette::Button), standard.color(QPalette::Button));
        QCOMPARE(form.cons->palette().color(QPalette::Text), QColor(Qt::black));
        auto* ok = helpbox.findChild<QPushButton*>(QStringLiteral("OKButton"));
        QCOMPARE(ok->palette().color(QPalette::ButtonText), standard.color(QPalette::ButtonText));
    }
    QApplication::setPalette(before);
}

void TestLayout::ledShapes_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fill");
    for (const Led& l : leds)
        QTest::addRow("%s.%s", l.window, l.control) << l.window << l.control << int(l.fill);
}

// A filled rectangle inside a black outline.
void TestLayout::ledShapes()
{
    QFETCH(QString, windowName);
    QFETCH(QString, name);
    QFETCH(int, fill);
    auto* led = qobject_cast<TShape*>(control(windowName, name));
    QVERIFY(led);
    QCOMPARE(led->brushColor(), TColor(fill));
    const QImage shot = led->grab().toImage();
    QCOMPARE(shot.size(), QSize(17, 9));
    for (QPoint edge : {QPoint(0, 0), QPoint(16, 0), QPoint(0, 8), QPoint(16, 8), QPoint(8, 0), QPoint(8, 8)})
        QCOMPARE(shot.pixelColor(edge).rgb(), QColor(Qt::black).rgb());
    QCOMPARE(shot.pixelColor(8, 4).rgb(), toQColor(TColor(fill)).rgb());
    QCOMPARE(shot.pixelColor(1, 1).rgb(), toQColor(TColor(fill)).rgb());
}

void TestLayout::tabOrder()
{
    TForm1& form = *m_form;
    form.show();
    QVERIFY(activate(&form));
    form.ipbox->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), form.ipbox);
    QStringList visited{form.ipbox->objectName()};
    for (int i = 0; i < 14; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    const QStringList expected{"ipbox",   "Button1", "cons",    "Button2", "Button3",
                               "wc3path", "wc3name", "Button5", "gname",   "gemp",
                               "gmax",    "kbm",     "Button6", "Button4", "ipbox"};
    QCOMPARE(visited, expected);
    form.hide();
}

void TestLayout::label15GrowsWithItsText()
{
    TForm1& form = *m_form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QLabel* label = form.Label15;
    QCOMPARE(label->geometry(), QRect(144, 40, 9, 13));

    const QString scanned = QStringLiteral("[203.0.113.250]");
    label->setText(scanned);
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(scanned));
    QCOMPARE(label->pos(), QPoint(144, 40));
    QCOMPARE(label->height(), 13);
    // Still clear of the LED at the end of its row.
    QVERIFY(label->geometry().right() < form.bulb2->geometry().left());

    label->setText(QStringLiteral("[ ]"));
    QCOMPARE(label->geometry(), QRect(144, 40, 9, 13));

    // A change made while the window is hidden shows when it is shown again.
    form.hide();
    label->setText(scanned);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(scanned));
    label->setText(QStringLiteral("[ ]"));
    form.hide();
}

void TestLayout::speedButtonHiddenUnderPanel()
{
    TForm1& form = *m_form;
    QWidget* speedButton = control(QStringLiteral("Form1"), QStringLiteral("SpeedButton1"));
    QVERIFY(speedButton);
    QCOMPARE(speedButton->focusPolicy(), Qt::NoFocus);
    const QImage shot = form.grab().toImage();
    const QPoint centre = speedButton->geometry().center();
    QCOMPARE(shot.pixelColor(centre).rgb(), toQColor(TColor::clCream).rgb());
}

void TestLayout::startPictureDrawnTransparent()
{
    TForm1& form = *m_form;
    const QImage picture = form.Image1->pixmap().toImage();
    QCOMPARE(picture.size(), QSize(97, 81));
    QVERIFY(picture.hasAlphaChannel());
    // The stored picture's background (its bottom-left colour) is left out, so the window shows there.
    const QImage shot = form.grab(form.Image1->geometry()).toImage();
    QCOMPARE(shot.pixelColor(0, shot.height() - 1).rgb(), toQColor(TColor::clBlack).rgb());
    QCOMPARE(shot.pixelColor(shot.width() - 1, 0).rgb(), toQColor(TColor::clBlack).rgb());
    const QRgb key = brindock::startImage().pixel(0, 47);
    int keyPixels = 0, drawn = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            keyPixels += shot.pixel(x, y) == key;
            drawn += shot.pixel(x, y) != toQColor(TColor::clBlack).rgb();
        }
    }
    QCOMPARE(keyPixels, 0);
    QVERIFY(drawn > shot.width() * shot.height() / 3);
}

void TestLayout::aboutPictureStretched()
{
    auto* picture = qobject_cast<QLabel*>(control(QStringLiteral("AboutBox"), QStringLiteral("Image1")));
    QVERIFY(picture);
    QVERIFY(picture->hasScaledContents());
    QCOMPARE(picture->pixmap().size(), QSize(413, 285));
    const QImage shot = picture->grab().toImage();
    QCOMPARE(shot.size(), QSize(281, 161));
    // The picture fills the control: its corners are the picture's, not the window's colour.
    const QImage stored = brindock::aboutImage();
    for (auto [at, from] : {std::pair{QPoint(0, 0), QPoint(0, 0)}, {QPoint(280, 160), QPoint(412, 284)}}) {
        const QColor a = shot.pixelColor(at), b = stored.pixelColor(from);
        QVERIFY(qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 40);
    }
}

void TestLayout::pictureFiles()
{
    const QImage icon = brindock::appIcon().pixmap(32, 32).toImage();
    QCOMPARE(icon.size(), QSize(32, 32));
    const QImage iconFile(QStringLiteral(":/brindock/icon32.png"));
    QCOMPARE(iconFile.size(), QSize(32, 32));
    QVERIFY(!iconFile.hasAlphaChannel());
    QCOMPARE(iconFile.depth() == 24 || iconFile.format() == QImage::Format_RGB32, true);

    const QImage start = brindock::startImage();
    QCOMPARE(start.size(), QSize(48, 48));
    QVERIFY(!start.hasAlphaChannel());

    const QImage about = brindock::aboutImage();
    QCOMPARE(about.size(), QSize(413, 285));
    QVERIFY(!about.isGrayscale());
    QFile jpeg(QStringLiteral(":/brindock/about.jpg"));
    QVERIFY(jpeg.open(QIODevice::ReadOnly));
    QCOMPARE(jpeg.read(3), QByteArray("\xff\xd8\xff", 3));
}

void TestLayout::windowIcon()
{
    QVERIFY(!m_form->windowIcon().isNull());
    QCOMPARE(m_form->windowIcon().pixmap(32, 32).toImage(), brindock::appIcon().pixmap(32, 32).toImage());
    QCOMPARE(QGuiApplication::windowIcon().pixmap(32, 32).toImage(),
             brindock::appIcon().pixmap(32, 32).toImage());
}

// The player name box takes at most 15 typed characters; a longer name the program puts there stays
// whole. The limit is the game settings' own piece; this checks it is in place on the window.
void TestLayout::sixteenthCharacterRefused()
{
#if __has_include("game/typing_limit.h")
    TForm1& form = *m_form;
    form.show();
    QVERIFY(activate(&form));
    form.wc3name->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), form.wc3name);
    form.wc3name->clear();
    QTest::keyClicks(form.wc3name, QStringLiteral("FifteenCharName"));
    QCOMPARE(form.wc3name->text(), QStringLiteral("FifteenCharName"));
    QTest::keyClick(form.wc3name, Qt::Key_X);
    QCOMPARE(form.wc3name->text(), QStringLiteral("FifteenCharName"));
    const QString stored = QStringLiteral("AStoredNameOfTwenty");
    form.wc3name->setText(stored);
    QCOMPARE(form.wc3name->text(), stored);
    form.wc3name->clear();
    form.hide();
#else
    QSKIP("the player name box's typing limit is not in this tree yet");
#endif
}

void TestLayout::enterCloses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    QTest::newRow("Help, Return") << "Helpbox" << int(Qt::Key_Return);
    QTest::newRow("Help, Enter") << "Helpbox" << int(Qt::Key_Enter);
    QTest::newRow("About, Return") << "AboutBox" << int(Qt::Key_Return);
    QTest::newRow("About, Enter") << "AboutBox" << int(Qt::Key_Enter);
}

// Help and About are shown modally by their buttons; Enter in the shown window closes it with OK.
void TestLayout::enterCloses()
{
    QFETCH(QString, name);
    QFETCH(int, key);
    auto* dialog = qobject_cast<QDialog*>(window(name));
    QVERIFY(dialog);
    bool pressed = false;
    QTimer::singleShot(0, dialog, [&] {
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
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
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(!dialog->isVisible());
}

void TestLayout::okButtonCloses_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Help") << "Helpbox";
    QTest::newRow("About") << "AboutBox";
}

void TestLayout::okButtonCloses()
{
    QFETCH(QString, name);
    auto* dialog = qobject_cast<QDialog*>(window(name));
    auto* ok = qobject_cast<QPushButton*>(control(name, QStringLiteral("OKButton")));
    QVERIFY(dialog && ok);
    QVERIFY(ok->isDefault());
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(!dialog->isVisible());
}

// `cmake --install` puts a menu entry and its icon where the desktop looks for them.
void TestLayout::desktopEntryInstalled()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QByteArray buildDir = qgetenv("BRINDOCK_BUILD_DIR");
    if (buildDir.isEmpty())
        QSKIP("BRINDOCK_BUILD_DIR is not set");
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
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
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            entry.insert(line.left(eq), line.mid(eq + 1));
    }
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), QStringLiteral("Brindock"));
    QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("brindock"));
    QCOMPARE(entry.value(QStringLiteral("Icon")), QStringLiteral("brindock"));
    QCOMPARE(entry.value(QStringLiteral("Terminal")), QStringLiteral("false"));
    QVERIFY(
        entry.value(QStringLiteral("Categories")).split(QLatin1Char(';')).contains(QStringLiteral("Game")));
    QVERIFY(QFile::exists(prefix.filePath(QStringLiteral("bin/brindock"))));

    for (int size : {32, 48, 64, 128, 256}) {
        const QString icon =
            prefix.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/brindock.png").arg(size));
        QCOMPARE(QImage(icon).size(), QSize(size, size));
    }
#else
    QSKIP("desktop entries are for Linux desktops");
#endif
}

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
