/*
 * Builds the About window once, in its constructor, from fixed pixel positions: four text labels,
 * a picture and an OK button that closes the dialog as accepted. The child widgets are owned by
 * the dialog through Qt's parent link, so nothing here deletes them.
 */
#include "mainwin/abtUnit.h"

#include "mainwin/controls/art.h"
#include "mainwin/controls/fonts.h"
#include "mainwin/controls/window_look.h"

#include <QPixmap>
#include <QPushButton>

using brindock::Face;
using brindock::windowFont;

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    brindock::setUpInfoWindow(this, "AboutBox", QStringLiteral("About"), QSize(298, 273),
                              brindock::TitleButtons::None);

    auto label = [this](const char* name, const QString& text, const QRect& geometry, int pixels,
                        brindock::NamedColor colour) {
        brindock::makeLabel(this, name, text, geometry, brindock::NamedColor::clBackground,
                            windowFont(Face::Sans, pixels), colour);
    };
    label("Label1", QStringLiteral("Brindock "), QRect(48, 8, 216, 16), 13, brindock::NamedColor::clYellow);
    label("Label2", QStringLiteral("The Brindock Crew"), QRect(40, 24, 221, 29), 24,
          brindock::NamedColor::clWindow);
    label("Label3", QStringLiteral("Code, pictures and tests by the crew"), QRect(40, 56, 225, 13), 11,
          brindock::NamedColor::clGradientInactiveCaption);
    label("Label4", QStringLiteral("Free software: GNU GPL, version 3 or later"), QRect(32, 80, 238, 13), 11,
          brindock::NamedColor::clGradientInactiveCaption);

    // Must be created before the button: later siblings are stacked on top, and the button (from y
    // 248) overlaps the picture, which reaches down to y 264.
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setGeometry(8, 104, 281, 161);
    // Fills the 281 x 161 box without keeping proportions: the stored 413 x 285 picture shrinks
    // more in height than in width.
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap::fromImage(brindock::aboutImage()));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setGeometry(240, 248, 50, 21);
    // Lets Enter press the button.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
