#include "mainwin/hlpunit.h"

#include "mainwin/tshape.h"

#include <QLabel>
#include <QPushButton>

THelpbox::THelpbox(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Helpbox"));
    setWindowTitle(QStringLiteral("Help"));
    setFixedSize(298, 144);
    auto label = [this](const char* name, const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(x, y, w, h);
        return l;
    };
    label("Label3", QStringLiteral("Enter the IP and start Warcraft 3! That simple!!"), 16, 8, 266, 16);
    label("Label6", QStringLiteral("Stuck? Ask in the #brindock chat channel."), 16, 24, 262, 16);
    label("Label7", QStringLiteral("Move over the buttons for hints!"), 16, 40, 182, 16);
    label("Label1", QStringLiteral("LEDs "), 16, 64, 36, 16);
    auto shape = [this](const char* name, TColor color, int y) {
        auto* s = new TShape(this, color, false);
        s->setObjectName(QLatin1String(name));
        s->setGeometry(16, y, 17, 9);
    };
    shape("bulb1", TColor::clRed, 88);
    label("Label2", QStringLiteral("Not Active"), 40, 88, 50, 13);
    shape("bulb2", TColor::clYellow, 104);
    label("Label4", QStringLiteral("Scanning"), 40, 104, 45, 13);
    shape("bulb3", TColor::clLime, 120);
    label("Label5", QStringLiteral("Link Established/Completed"), 40, 120, 132, 13);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setGeometry(240, 120, 50, 21);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
