// The look of the main window: every control at its place.
#include "game/typing_limit.h"
#include "mainwin/lccore.h"

#include <QFrame>

namespace
{

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(x, y, w, h);
    return label;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, int x, int y, int w, int h, bool readOnly = false)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(x, y, w, h);
    edit->setReadOnly(readOnly);
    return edit;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text, const QString& hint, int x,
                        int y, int w, int h)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(x, y, w, h);
    button->setToolTip(hint);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFrame* makePanel(QWidget* parent, const char* name, const char* titleName, const QString& title, int x,
                  int y, int w, int h, int titleWidth)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setGeometry(x, y, w, h);
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Sunken);
    auto* caption = makeLabel(panel, titleName, title, 1, 1, titleWidth, 16);
    caption->setAlignment(Qt::AlignCenter);
    return panel;
}

TShape* makeLed(QWidget* parent, const char* name, int x, int y)
{
    auto* led = new TShape(parent, TColor::clRed, true);
    led->setObjectName(QLatin1String(name));
    led->setGeometry(x, y, 17, 9);
    return led;
}

} // namespace

void TForm1::buildLayout()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Brindock 0.5b"));
    setFixedSize(399, 461);
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowFlag(Qt::Tool, false);

    makeLabel(this, "Label1", QStringLiteral("Server IP"), 8, 8, 75, 20);
    makeLabel(this, "Label2", QStringLiteral("Name"), 8, 40, 47, 20);
    makeLabel(this, "Label3", QStringLiteral("Game"), 8, 415, 49, 20);
    ipbox = makeEdit(this, "ipbox", 88, 8, 201, 21);
    wc3name = makeEdit(this, "wc3name", 88, 40, 201, 24);
    brindock::limitTyping(wc3name, 15); // not setMaxLength: a longer stored name is shown whole

    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(296, 7, 97, 81);
    Image1->setScaledContents(true);
    Image1->setCursor(Qt::PointingHandCursor);
    Image1->setToolTip(QStringLiteral("Start Warcraft 3 Game!"));

    QFrame* panel3 =
        makePanel(this, "Panel3", "Label16", QStringLiteral("Program Activity LEDs"), 8, 72, 281, 104, 280);
    makeLabel(panel3, "Label9", QStringLiteral("Local Game Version Retrival"), 16, 24, 134, 13);
    makeLabel(panel3, "Label12", QStringLiteral("Scanning for Game Server"), 16, 40, 125, 13);
    Label15 = makeLabel(panel3, "Label15", QStringLiteral("[ ]"), 144, 40, 9, 13);
    makeLabel(panel3, "Label13", QStringLiteral("Connected to Game Server"), 16, 56, 129, 13);
    makeLabel(panel3, "Label14", QStringLiteral("Local Proxy connection established"), 16, 72, 167, 13);
    bulb1 = makeLed(panel3, "bulb1", 256, 24);
    bulb2 = makeLed(panel3, "bulb2", 256, 40);
    bulb3 = makeLed(panel3, "bulb3", 256, 56);
    bulb4 = makeLed(panel3, "bulb4", 256, 72);

    Button1 = makeButton(this, "Button1", QStringLiteral("Reset"),
                         QStringLiteral("Reset ALL Network Processes"), 296, 159, 97, 21);

    QFrame* panel1 =
        makePanel(this, "Panel1", "Label4", QStringLiteral("Game Status"), 8, 183, 281, 121, 280);
    makeLabel(panel1, "Label6", QStringLiteral("Game Name"), 8, 16, 87, 16);
    gname = makeEdit(panel1, "gname", 8, 32, 257, 21, true);
    makeLabel(panel1, "Label8", QStringLiteral("Slots Info"), 8, 56, 65, 16);
    makeLabel(panel1, "Label10", QStringLiteral("Empty"), 8, 72, 44, 16);
    gemp = makeEdit(panel1, "gemp", 56, 72, 41, 21, true);
    makeLabel(panel1, "Label7", QStringLiteral("Max"), 8, 96, 29, 16);
    gmax = makeEdit(panel1, "gmax", 56, 96, 41, 21, true);

    Button4 = makeButton(this, "Button4", QStringLiteral("Help"), QStringLiteral("Have a nice day! :)"), 296,
                         217, 97, 25);
    Button6 = makeButton(this, "Button6", QStringLiteral("About"), QStringLiteral("About this program"), 296,
                         247, 97, 25);
    Button2 = makeButton(this, "Button2", QStringLiteral("Exit"), QStringLiteral("Have a nice day! :)"), 296,
                         279, 97, 25);

    cons = new QPlainTextEdit(this);
    cons->setObjectName(QStringLiteral("cons"));
    cons->setGeometry(8, 311, 281, 97);
    cons->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cons->appendPlainText(QStringLiteral("  = Welcome to Brindock 0.5B ="));

    QFrame* panel2 =
        makePanel(this, "Panel2", "Label5", QStringLiteral("Proxy Status"), 294, 311, 99, 65, 96);
    makeLabel(panel2, "Label11", QStringLiteral("KBytes Thru"), 8, 25, 84, 16);
    kbm = makeEdit(panel2, "kbm", 8, 40, 89, 21, true);
    kbm->setToolTip(QStringLiteral("Total Date processed by Brindock"));

    Button3 = makeButton(this, "Button3", QStringLiteral("Clear"),
                         QStringLiteral("Clear the console Window!"), 296, 391, 97, 17);
    wc3path = makeEdit(this, "wc3path", 64, 415, 329, 21);
    wc3path->setToolTip(QStringLiteral("FULL Path to game executable. Eg: C:\\Warcraft3\\war3.exe"));
    Button5 = makeButton(this, "Button5", QStringLiteral("Find"), QStringLiteral("Find the game EXECUTABLE"),
                         352, 439, 41, 17);

    // Tab order: ipbox, Button1, cons, Button2, Button3, wc3path, wc3name, Button5, the panels' boxes,
    // Button6, Button4.
    const QList<QWidget*> order{ipbox,   Button1, cons, Button2, Button3, wc3path, wc3name,
                                Button5, gname,   gemp, gmax,    kbm,     Button6, Button4};
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}
