// Every control of the main, Help and About windows against the layout's tables: place, size, text,
// hint, cursor, font and colours, and the shapes, labels and hidden button that have rules of their own.
#include "color_string.h"
#include "layout_tables.h"
#include "mainwin/controls/fonts.h"
#include "mainwin/controls/led.h"
#include "mainwin/controls/qt_color.h"
#include "windows_fixture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QPushButton>
#include <QStyle>

using brindock::Face;
using namespace layout_tables;

// Compares live windows with expected values, one test row per control. The fixture's windows are
// made once in initTestCase and shared by the slots that follow, so a slot that changes a control
// has to put it back. Each _data slot turns a table, or for the cursors a short list, into rows of
// names and expected values, and its partner finds the control by those names and compares
// properties or grabbed pixels. darkDesktopTheme instead builds its own windows, since they must
// be made under the changed palette.
class TestLayout : public WindowsFixture
{
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the test slots, so they can use the windows without
    // checking that creation worked.
    void initTestCase() { QVERIFY(createWindows()); }
    void cleanupTestCase() { destroyWindows(); }

    void geometry_data();
    void geometry();
    void texts_data();
    void texts();
    void hints_data();
    void hints();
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
    void speedButtonHiddenUnderPanel();
    void label15GrowsWithItsText();
};

void TestLayout::geometry_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("rect");
    // Values are streamed in the order of the addColumn calls, and each must have its column's
    // type. The row's tag is "window.control", which names the control in a failure report.
    for (const Place& p : kPlaces)
        QTest::addRow("%s.%s", p.window, p.control) << p.window << p.control << p.parent << p.rect;
}

void TestLayout::geometry()
{
    QFETCH(QString, windowName);
    QFETCH(QString, name);
    QFETCH(QString, parentName);
    QFETCH(QRect, rect);
    QWidget* w = control(windowName, name);
    // A failed QVERIFY2 returns from the slot at once, so the lines below never dereference a null
    // control.
    QVERIFY2(w, "no such control, or more than one");
    QVERIFY(w->parentWidget());
    // geometry() is relative to the parent, so the parent is checked first: the same rectangle
    // inside another panel would be a different place on the window.
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    QCOMPARE(w->geometry(), rect);
}

void TestLayout::texts_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    for (const Text& t : layout_tables::kTexts)
        QTest::addRow("%s.%s", t.window, t.control) << t.window << t.control << QString::fromUtf8(t.text);
}

void TestLayout::texts()
{
    QFETCH(QString, windowName);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QWidget* w = control(windowName, name);
    QVERIFY(w);
    QCOMPARE(controlText(w), expected);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // The text fits its label: nothing is cut off at the right or bottom.
        const QSize needed = label->fontMetrics().size(Qt::TextSingleLine, expected);
        // The size is taken as one line in the label's own font, so the result depends on the face
        // in use. On failure the message gives the pixels needed, to set against the label's
        // width.
        QVERIFY2(needed.width() <= label->width(), qPrintable(QString::number(needed.width())));
        QVERIFY2(needed.height() <= label->height(), qPrintable(QString::number(needed.height())));
    }
}

void TestLayout::hints_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    for (const Text& t : layout_tables::kHints)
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

void TestLayout::handCursor_data()
{
    QTest::addColumn<QString>("name");
    // These names are listed by hand, not taken from the layout tables: a new control with a hand
    // cursor has to be added here to be covered.
    for (const char* name :
         {"Button1", "Button2", "Button3", "Button4", "Button5", "Button6", "Button7", "Image1"})
        QTest::newRow(name) << name;
}

void TestLayout::handCursor()
{
    QFETCH(QString, name);
    QWidget* w = control(QStringLiteral("Form1"), name);
    QVERIFY(w);
    // cursor() falls back to the parent's cursor when the control has none of its own, so this is
    // the shape the user sees over it.
    QCOMPARE(w->cursor().shape(), Qt::PointingHandCursor);
}

void TestLayout::fonts_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("bold");
    // The table holds a face, not a family name. fontFamily() resolves it on the machine running
    // the test, so the expected name follows the installed fonts.
    for (const Font& f : layout_tables::kFonts)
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
    // pixelSize() is -1 for a font sized in points, so this also requires the size to have been
    // set in pixels.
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
    // Ignores case, because systems may spell a family's name differently. The named faces are
    // compared in lower case below for the same reason.
    auto has = [&](const char* name) { return installed.contains(QLatin1String(name), Qt::CaseInsensitive); };
    const QString sans = brindock::fontFamily(Face::Sans);
    const QString comic = brindock::fontFamily(Face::Comic);
    // With neither branch taken, for example when Microsoft Sans Serif is there but MS Sans Serif
    // is not, no particular name is required and just the installed check below applies.
    if (has("MS Sans Serif"))
        QCOMPARE(sans.toLower(), QStringLiteral("ms sans serif"));
    else if (has("Liberation Sans") && !has("Microsoft Sans Serif"))
        QCOMPARE(sans, QStringLiteral("Liberation Sans"));
    if (has("Comic Sans MS"))
        QCOMPARE(comic.toLower(), QStringLiteral("comic sans ms"));
    else if (has("Comic Neue"))
        QCOMPARE(comic, QStringLiteral("Comic Neue"));
    // Unlike has(), this match is case-sensitive: fontFamily() must return the name exactly as the
    // font database spells it.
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
    for (const Colour& c : layout_tables::kColours) {
        // The role is part of the tag so that a background row and a text row of one control stay
        // apart. It travels as an int and is cast back to a ColorRole in the test.
        QTest::addRow("%s.%s.%s", c.window, c.control, c.role == QPalette::Window ? "back" : "text")
            << c.window << c.control << int(c.role) << brindock::toQColor(c.colour);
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
        // grab() renders the control into an image even while its window is not shown.
        const QImage shot = w->grab().toImage();
        // Inside a panel's bevel; at the last pixel of a label, clear of its text.
        const int inset = qobject_cast<QFrame*>(w) && !qobject_cast<QLabel*>(w) ? 3 : 1;
        // QLabel is itself a QFrame, hence the exclusion above. In a 100 pixel wide image a label
        // is read at x = 99 and a panel at x = 97. Comparing rgb() leaves alpha out.
        QCOMPARE(shot.pixelColor(shot.width() - inset, shot.height() - inset).rgb(), expected.rgb());
    }
}

// A dark desktop theme does not reach the windows: their colours stay the ones they were made with.
void TestLayout::darkDesktopTheme()
{
    const QPalette before = QApplication::palette();
    QPalette dark;
    // These greys differ from the black and white expected below, so a colour taken over from the
    // application palette would show up as a mismatch.
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(30, 30, 30));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        dark.setColor(role, QColor(230, 230, 230));
    // Must come before the windows below are constructed, as the test is about windows made while
    // the dark palette is in force.
    QApplication::setPalette(dark);
    // Comes from the style, not from the palette just set, so it can serve as the expected value
    // for colours that are not plain black or white.
    const QPalette standard = QApplication::style()->standardPalette();
    {
        // Its endpoints are taken by the fixture's window; that error only goes to stderr.
        brindock::AppOptions options;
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
    // The inner block has ended, so its windows are destroyed before the palette goes back for the
    // later slots.
    QApplication::setPalette(before);
}

void TestLayout::ledShapes_data()
{
    QTest::addColumn<QString>("windowName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fill");
    for (const Led& l : kLeds)
        QTest::addRow("%s.%s", l.window, l.control) << l.window << l.control << int(l.fill);
}

// A filled rectangle inside a black outline.
void TestLayout::ledShapes()
{
    QFETCH(QString, windowName);
    QFETCH(QString, name);
    QFETCH(int, fill);
    auto* led = qobject_cast<brindock::Led*>(control(windowName, name));
    QVERIFY(led);
    QCOMPARE(led->brushColor(), brindock::NamedColor(fill));
    const QImage shot = led->grab().toImage();
    QCOMPARE(shot.size(), QSize(17, 9));
    // The four corners and the middles of the top and bottom edges. In a 17 by 9 image the last
    // column is 16 and the last row is 8.
    for (QPoint edge : {QPoint(0, 0), QPoint(16, 0), QPoint(0, 8), QPoint(16, 8), QPoint(8, 0), QPoint(8, 8)})
        QCOMPARE(shot.pixelColor(edge).rgb(), QColor(Qt::black).rgb());
    QCOMPARE(shot.pixelColor(8, 4).rgb(), brindock::toQColor(brindock::NamedColor(fill)).rgb());
    // The first pixel inside the corner already has the fill, so the outline is one pixel thick
    // there.
    QCOMPARE(shot.pixelColor(1, 1).rgb(), brindock::toQColor(brindock::NamedColor(fill)).rgb());
}

void TestLayout::speedButtonHiddenUnderPanel()
{
    TForm1& form = *m_form;
    QWidget* speedButton = control(QStringLiteral("Form1"), QStringLiteral("SpeedButton1"));
    QVERIFY(speedButton);
    QCOMPARE(speedButton->focusPolicy(), Qt::NoFocus);
    const QImage shot = form.grab().toImage();
    // geometry() is in the parent's coordinates, and the point is used in an image of the whole
    // form. That fits as long as the button sits directly on the form.
    const QPoint centre = speedButton->geometry().center();
    // The grab paints siblings in stacking order, so finding the cream colour at the button's
    // centre shows what lies on top there.
    QCOMPARE(shot.pixelColor(centre).rgb(), brindock::toQColor(brindock::NamedColor::clCream).rgb());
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
    // Growth is to the right alone: position and height stay as they were. right() below is x +
    // width - 1, so a width of 90 would end at 233.
    QCOMPARE(label->height(), 13);
    // Still clear of the LED at the end of its row.
    QVERIFY(label->geometry().right() < form.bulb2->geometry().left());

    label->setText(QStringLiteral("[ ]"));
    // The label must shrink again too, back to its starting rectangle, not keep the widest size it
    // has had.
    QCOMPARE(label->geometry(), QRect(144, 40, 9, 13));

    // A change made while the window is hidden shows when it is shown again.
    form.hide();
    label->setText(scanned);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(scanned));
    // Restores the short text and hides the form, since the window belongs to the fixture.
    label->setText(QStringLiteral("[ ]"));
    form.hide();
}

// Supplies main() with a QApplication, which widgets need, and runs the slots in the order they
// are declared. The moc include is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestLayout)
#include "test_layout.moc"
