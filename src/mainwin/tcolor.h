#pragma once

#include <QColor>
#include <QString>

// The named colours that the windows and LEDs use, with the names the status output shows.
enum class TColor {
    clBlack,
    clMaroon,
    clGreen,
    clOlive,
    clRed,
    clLime,
    clYellow,
    clCream,
    clSkyBlue,
    clNone,
    clBackground,
    clActiveCaption,
    clGradientActiveCaption,
    clGradientInactiveCaption,
    clInfoText,
    clWindow,
    clWindowText,
};

QColor toQColor(TColor color);
QString colorName(TColor color);
