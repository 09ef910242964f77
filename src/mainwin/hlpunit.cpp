/*
 * Builds the whole Help dialog in its constructor and keeps no state afterwards. setUpInfoWindow
 * comes first for the size, colours and position, then two local helpers place text lines and LEDs
 * at fixed coordinates. The controls are children of the dialog and are deleted with it.
 */
#include "mainwin/hlpunit.h"

#include "mainwin/controls/fonts.h"
#include "mainwin/controls/led.h"
#include "mainwin/controls/window_look.h"

#include <QPushButton>

using brindock::Face;
using brindock::windowFont;

THelpbox::THelpbox(QWidget* parent) : QDialog(parent)
{
    brindock::setUpInfoWindow(this, "Helpbox", QStringLiteral("Help"), QSize(298, 144),
                              brindock::TitleButtons::CloseBox);

    const QFont lineFont = windowFont(Face::Sans, 13);
    const QFont legendFont = windowFont(Face::Sans, 11);
    // Paints labels in the window's own background colour, so that just their text stands out.
    auto label = [this](const char* name, const QString& text, const QRect& geometry, const QFont& font) {
        brindock::makeLabel(this, name, text, geometry, brindock::NamedColor::clBackground, font,
                            brindock::NamedColor::clGradientInactiveCaption);
    };
    label("Label3", QStringLiteral("Enter the IP and start Warcraft 3! That simple!!"), QRect(16, 8, 266, 16),
          lineFont);
    label("Label6", QStringLiteral("Questions? Join the #brindock chat channel"), QRect(16, 24, 262, 16),
          lineFont);
    label("Label7", QStringLiteral("Move over the buttons for hints!"), QRect(16, 40, 182, 16), lineFont);
    label("Label1", QStringLiteral("LEDs "), QRect(16, 64, 36, 16), lineFont);

    // The legend of the main window's LEDs, drawn like them.
    auto shape = [this](const char* name, brindock::NamedColor colour, int y) {
        auto* led = new brindock::Led(this, colour, true);
        led->setObjectName(QLatin1String(name));
        led->setGeometry(16, y, 17, 9);
    };
    // Each legend row uses one y for LED and text. The LED ends at 16 + 17 = 33 and its text
    // starts at 40. The colours must follow the main window's if those change.
    shape("bulb1", brindock::NamedColor::clRed, 88);
    label("Label2", QStringLiteral("Not Active"), QRect(40, 88, 50, 13), legendFont);
    shape("bulb2", brindock::NamedColor::clYellow, 104);
    label("Label4", QStringLiteral("Scanning"), QRect(40, 104, 45, 13), legendFont);
    shape("bulb3", brindock::NamedColor::clLime, 120);
    label("Label5", QStringLiteral("Link Established/Completed"), QRect(40, 120, 132, 13), legendFont);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setGeometry(240, 120, 50, 21);
    // Enter presses OK wherever the focus is, unless another button holds it.
    ok->setDefault(true);
    // accept() hides the dialog; it does not delete it unless WA_DeleteOnClose is set.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
