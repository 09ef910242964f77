#include "mainwin/abtUnit.h"

#include <QLabel>
#include <QPushButton>

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(298, 273);
    auto label = [this](const char* name, const QString& text, int x, int y, int w, int h) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(x, y, w, h);
        return l;
    };
    label("Label1", QStringLiteral("Brindock "), 48, 8, 216, 16);
    label("Label2", QStringLiteral("LAN games, far away"), 40, 24, 221, 29);
    label("Label3", QStringLiteral("Written by the Brindock developers"), 40, 56, 225, 13);
    label("Label4", QStringLiteral("Free to use, share and improve"), 32, 80, 238, 13);
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setGeometry(8, 104, 281, 161);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setGeometry(240, 248, 50, 21);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
