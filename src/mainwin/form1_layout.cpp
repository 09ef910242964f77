// The look of the main window: every control at its place, with its text, hint, font and colours.
#include "mainwin/controls/art.h"
#include "mainwin/controls/fonts.h"
#include "mainwin/controls/label_width.h"
#include "mainwin/controls/typing_limit.h"
#include "mainwin/controls/window_look.h"
#include "mainwin/lccore.h"

#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>

using brindock::Face;
using brindock::makeLabel;
using brindock::setColour;
using brindock::windowFont;

namespace
{

// The shared bold face of the main buttons; Button5 is smaller and brings its own font.
QFont buttonFont()
{
    return windowFont(Face::Comic, 12, true);
}

// Geometry is relative to the parent: gname at (8, 32) inside Panel1 at (8, 183) appears at (16,
// 215) in the window. The edit gets no font here and so inherits its parent's.
QLineEdit* makeEdit(QWidget* parent, const char* name, const QRect& geometry, bool readOnly = false)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(geometry);
    edit->setReadOnly(readOnly);
    return edit;
}

// An edit box with its own font and the cream ground of the boxes the user types in.
QLineEdit* makeCreamEdit(QWidget* parent, const char* name, const QRect& geometry, const QFont& font,
                         brindock::NamedColor textColour)
{
    // Leaves readOnly at its default of false, since the user types in these boxes.
    QLineEdit* edit = makeEdit(parent, name, geometry);
    edit->setFont(font);
    // Base is the role a line edit paints its field with; setting Window instead would leave the
    // field in the standard colour.
    setColour(edit, QPalette::Base, brindock::NamedColor::clCream);
    setColour(edit, QPalette::Text, textColour);
    return edit;
}

// The text colour goes to ButtonText, the role a push button draws its caption with, while the
// button's face stays as the style paints it.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                        const QRect& geometry, const QFont& font, brindock::NamedColor textColour)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setToolTip(hint);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(font);
    setColour(button, QPalette::ButtonText, textColour);
    return button;
}

// A cream panel with a lowered bevel one pixel wide and a sky-blue title across its top.
QFrame* makePanel(QWidget* parent, const char* name, const QRect& geometry, const char* titleName,
                  const QString& title, int titleWidth)
{
    // The caption is a child of the panel, so it moves with it and is deleted with it. Its object
    // name matters beyond labelling: buildLayout looks the caption up by that name to raise it.
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setGeometry(geometry);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setLineWidth(1);
    setColour(panel, QPalette::Window, brindock::NamedColor::clCream);
    // Starts at (1, 1), just inside the one-pixel bevel, and takes rows 1 to 16. Controls placed
    // in the panel should start below that or expect to be covered by the title.
    QLabel* caption =
        makeLabel(panel, titleName, title, QRect(1, 1, titleWidth, 16), brindock::NamedColor::clSkyBlue);
    // Replaces the left alignment that makeLabel has set, so it has to follow the call.
    caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return panel;
}

// Starts red, the colour the Help window's legend gives as not active.
brindock::Led* makeLed(QWidget* parent, const char* name, int x, int y)
{
    auto* led = new brindock::Led(parent, brindock::NamedColor::clRed, true);
    led->setObjectName(QLatin1String(name));
    led->setGeometry(x, y, 17, 9);
    return led;
}

} // namespace

// Creates the controls and fills in the members that bindEvents connects, so it must run first.
// The window's children are placed at absolute coordinates, which works because the client area is
// fixed at 399 x 461. Controls are created roughly from top to bottom, and siblings created later
// lie over earlier ones unless they are restacked.
void TForm1::buildLayout()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Brindock 0.5b"));
    // A window of its own with a task-bar button, so not a tool window to the window system.
    brindock::makeFixedWindow(this, QSize(399, 461), brindock::TitleButtons::CloseBox, false);
    // The application shows the main window's icon too.
    QGuiApplication::setWindowIcon(brindock::appIcon());
    setWindowIcon(brindock::appIcon());
    // Controls without a font of their own, such as the read-only edits and the plain panel
    // labels, inherit this one.
    setFont(windowFont(Face::Sans, 11));
    // The window has no colour of its own (clNone): it is drawn black.
    setColour(this, QPalette::Window, brindock::NamedColor::clBlack);
    // Like the black ground, this has to follow makeFixedWindow, which replaces the whole palette.
    // Labels made without a text colour inherit it.
    setColour(this, QPalette::WindowText, brindock::NamedColor::clWindowText);
    // Centres in the usable area of the whole virtual desktop, without task bars, whereas the info
    // windows use the full primary screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        brindock::centreIn(this, screen->availableVirtualGeometry());

    // Shared by the three captions beside the edit boxes, which are drawn in a light colour on
    // dark grounds.
    const QFont labelFont = windowFont(Face::Sans, 16, true);
    makeLabel(this, "Label1", QStringLiteral("Server IP"), QRect(8, 8, 75, 20), brindock::NamedColor::clBlack,
              labelFont, brindock::NamedColor::clGradientActiveCaption);
    makeLabel(this, "Label2", QStringLiteral("Name"), QRect(8, 40, 47, 20), brindock::NamedColor::clInfoText,
              labelFont, brindock::NamedColor::clGradientActiveCaption);
    makeLabel(this, "Label3", QStringLiteral("Game"), QRect(8, 415, 49, 20),
              brindock::NamedColor::clBackground, labelFont, brindock::NamedColor::clGradientActiveCaption);
    // Starts at x 88, clear of its caption, which ends at 8 + 75 = 83, and is as wide as wc3name
    // so that both end at 289.
    ipbox = makeCreamEdit(this, "ipbox", QRect(88, 8, 201, 21), windowFont(Face::Sans, 11, true),
                          brindock::NamedColor::clWindowText);
    wc3name = makeCreamEdit(this, "wc3name", QRect(88, 40, 201, 24), windowFont(Face::Sans, 13, true),
                            brindock::NamedColor::clBlack);
    brindock::limitTyping(wc3name, 15); // not setMaxLength: a longer stored name is shown whole

    // Parented to the form, which deletes it; bindEvents connects its OnClick to Image1Click.
    Image1 = new brindock::ClickablePicture(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(296, 7, 97, 81);
    Image1->setScaledContents(true);
    // Needs the geometry set above, because the picture is stretched to Image1->size(). The device
    // pixel ratio is passed along so that the picture can suit a scaled display.
    Image1->setPixmap(
        brindock::transparentStretched(brindock::startImage(), Image1->size(), devicePixelRatioF()));
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->setToolTip(QStringLiteral("Start Warcraft 3 Game!"));

    // Holds four rows 16 pixels apart, at y 24, 40, 56 and 72, each with a label on the left and
    // an LED on the right. A further row at 88 would still fit in the height of 104.
    QFrame* panel3 = makePanel(this, "Panel3", QRect(8, 72, 281, 104), "Label16",
                               QStringLiteral("Program Activity LEDs"), 280);
    makeLabel(panel3, "Label9", QStringLiteral("Local Game Version Retrival"), QRect(16, 24, 134, 13),
              brindock::NamedColor::clCream);
    makeLabel(panel3, "Label12", QStringLiteral("Scanning for Game Server"), QRect(16, 40, 125, 13),
              brindock::NamedColor::clCream);
    // Follows the scanning label, which ends at 16 + 125 = 141. Its own font is smaller than the
    // form's, and it is kept in a member, unlike the fixed captions around it.
    Label15 = makeLabel(panel3, "Label15", QStringLiteral("[ ]"), QRect(144, 40, 9, 13),
                        brindock::NamedColor::clCream, windowFont(Face::Sans, 8),
                        brindock::NamedColor::clWindowText);
    brindock::keepWidthWithText(Label15);
    makeLabel(panel3, "Label13", QStringLiteral("Connected to Game Server"), QRect(16, 56, 129, 13),
              brindock::NamedColor::clCream);
    makeLabel(panel3, "Label14", QStringLiteral("Local Proxy connection established"), QRect(16, 72, 167, 13),
              brindock::NamedColor::clCream);
    // The y values repeat those of the row labels, so moving a row means changing both. The LEDs
    // end at 256 + 17 = 273, inside the panel's width of 281.
    bulb1 = makeLed(panel3, "bulb1", 256, 24);
    bulb2 = makeLed(panel3, "bulb2", 256, 40);
    bulb3 = makeLed(panel3, "bulb3", 256, 56);
    bulb4 = makeLed(panel3, "bulb4", 256, 72);

    // First of the button column at x 296. The buttons are 97 wide and so end at 393, the right
    // edge that Image1, Panel2 and wc3path share.
    Button1 =
        makeButton(this, "Button1", QStringLiteral("Reset"), QStringLiteral("Reset ALL Network Processes"),
                   QRect(296, 159, 97, 21), buttonFont(), brindock::NamedColor::clActiveCaption);

    Button7 = makeButton(this, "Button7", QStringLiteral("Host"),
                         QStringLiteral("Host a game for players over the internet"), QRect(296, 187, 97, 25),
                         buttonFont(), brindock::NamedColor::clActiveCaption);

    // A speed button without picture or handler; the game status panel lies over it.
    auto* speedButton = new QToolButton(this);
    // Covers x 192 to 214 and y 239 to 260, wholly inside Panel1's area, so the user does not see
    // it.
    speedButton->setObjectName(QStringLiteral("SpeedButton1"));
    speedButton->setGeometry(192, 239, 23, 22);
    speedButton->setAutoRaise(true);
    // Keeps keyboard focus from landing on a control that lies hidden under the panel.
    speedButton->setFocusPolicy(Qt::NoFocus);

    // Used for the captions in both status panels, Panel1 here and Panel2 further down.
    const QFont statusFont = windowFont(Face::Sans, 13, true);
    QFrame* panel1 =
        makePanel(this, "Panel1", QRect(8, 183, 281, 121), "Label4", QStringLiteral("Game Status"), 280);
    // States the stacking outright instead of relying on creation order. It works because both are
    // children of the form.
    speedButton->stackUnder(panel1);
    // Its top row, y 16, is also the last row of the panel's title (1 + 16 - 1), which is why the
    // titles are raised at the end.
    makeLabel(panel1, "Label6", QStringLiteral("Game Name"), QRect(8, 16, 87, 16),
              brindock::NamedColor::clCream, statusFont, brindock::NamedColor::clWindowText);
    // Read-only, as are gemp and gmax: they display the game's status and the user can still
    // select and copy from them.
    gname = makeEdit(panel1, "gname", QRect(8, 32, 257, 21), true);
    makeLabel(panel1, "Label8", QStringLiteral("Slots Info"), QRect(8, 56, 65, 16),
              brindock::NamedColor::clCream, statusFont, brindock::NamedColor::clWindowText);
    makeLabel(panel1, "Label10", QStringLiteral("Empty"), QRect(8, 72, 44, 16), brindock::NamedColor::clCream,
              statusFont, brindock::NamedColor::clWindowText);
    gemp = makeEdit(panel1, "gemp", QRect(56, 72, 41, 21), true);
    makeLabel(panel1, "Label7", QStringLiteral("Max"), QRect(8, 96, 29, 16), brindock::NamedColor::clCream,
              statusFont, brindock::NamedColor::clWindowText);
    gmax = makeEdit(panel1, "gmax", QRect(56, 96, 41, 21), true);

    Button4 = makeButton(this, "Button4", QStringLiteral("Help"), QStringLiteral("Have a nice day! :)"),
                         QRect(296, 217, 97, 25), buttonFont(), brindock::NamedColor::clActiveCaption);
    Button6 = makeButton(this, "Button6", QStringLiteral("About"), QStringLiteral("About this program"),
                         QRect(296, 247, 97, 25), buttonFont(), brindock::NamedColor::clActiveCaption);
    Button2 = makeButton(this, "Button2", QStringLiteral("Exit"), QStringLiteral("Have a nice day! :)"),
                         QRect(296, 279, 97, 25), buttonFont(), brindock::NamedColor::clActiveCaption);

    // Ends at y 311 + 97 = 408, the line where the Clear button beside it also ends (391 + 17).
    cons = new QPlainTextEdit(this);
    cons->setObjectName(QStringLiteral("cons"));
    cons->setGeometry(8, 311, 281, 97);
    cons->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cons->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The box is editable, so Tab would otherwise insert a tab character and the tab order set
    // below would stop here.
    cons->setTabChangesFocus(true);
    // Its oldest lines go once it holds this many, so a long run's memory levels off (this also ends
    // the console's undo history, which would keep every line).
    cons->setMaximumBlockCount(kConsoleLines);
    // Wide lines wrap at the box's width, the default for a plain text edit, so no horizontal bar
    // is needed.
    cons->setFont(windowFont(Face::Sans, 11, true));
    setColour(cons, QPalette::Base, brindock::NamedColor::clCream);
    setColour(cons, QPalette::Text, brindock::NamedColor::clBlack);
    // This greeting is an ordinary line: it counts towards the limit and is dropped in its turn.
    cons->appendPlainText(QStringLiteral("  = Welcome to Brindock 0.5B ="));

    // Narrower than the other panels, with a title of 96 that ends before the right bevel of its
    // 99 pixels.
    QFrame* panel2 =
        makePanel(this, "Panel2", QRect(294, 311, 99, 65), "Label5", QStringLiteral("Proxy Status"), 96);
    makeLabel(panel2, "Label11", QStringLiteral("KBytes Thru"), QRect(8, 25, 84, 16),
              brindock::NamedColor::clCream, statusFont, brindock::NamedColor::clWindowText);
    // A child of panel2, so its (8, 40) is (302, 351) in the window. It spans x 8 to 96, level
    // with the title's right end.
    kbm = new brindock::CounterEdit(panel2);
    kbm->setObjectName(QStringLiteral("kbm"));
    kbm->setGeometry(QRect(8, 40, 89, 21));
    kbm->setToolTip(QStringLiteral("Total Date processed by Brindock"));

    Button3 =
        makeButton(this, "Button3", QStringLiteral("Clear"), QStringLiteral("Clear the console Window!"),
                   QRect(296, 391, 97, 17), buttonFont(), brindock::NamedColor::clActiveCaption);
    // Runs from 64, past the Game caption that ends at 57, to 393. No typing limit is installed,
    // so long paths can be entered.
    wc3path = makeCreamEdit(this, "wc3path", QRect(64, 415, 329, 21), windowFont(Face::Sans, 11, true),
                            brindock::NamedColor::clBlack);
    wc3path->setToolTip(QStringLiteral("FULL Path to game executable. Eg: C:\\Warcraft3\\war3.exe"));
    // Sits below the right end of the path box, with the same right edge (352 + 41 = 393), and
    // ends at y 456, five pixels above the bottom of the client area.
    Button5 = makeButton(this, "Button5", QStringLiteral("Find"), QStringLiteral("Find the game EXECUTABLE"),
                         QRect(352, 439, 41, 17), windowFont(Face::Comic, 11, true),
                         brindock::NamedColor::clWindowText);

    // The panels' titles lie over the labels that touch them.
    for (auto [panel, title] : {std::pair{panel3, "Label16"}, {panel1, "Label4"}, {panel2, "Label5"}})
        panel->findChild<QLabel*>(QLatin1String(title), Qt::FindDirectChildrenOnly)->raise();

    // Tab order: ipbox, Button1, Button7, cons, Button2, Button3, wc3path, wc3name, Button5, the boxes of the
    // game and proxy status panels, Button6, Button4.
    const QList<QWidget*> order{ipbox,   Button1, Button7, cons, Button2, Button3, wc3path, wc3name,
                                Button5, gname,   gemp,    gmax, kbm,     Button6, Button4};
    // Links neighbours from front to back: 15 widgets take 14 calls, starting with ipbox to
    // Button1. The order counts, because each call moves the second widget to directly after the
    // first and can undo links made further on. It runs last, since the widgets must exist and
    // share one window.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}
