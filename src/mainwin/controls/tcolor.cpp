/*
 * Translates named colours into Qt colours and into their names as text, through two parallel
 * switches over the same enumerators. Neither switch has a default branch, so a new enumerator
 * needs a case in both. Without one it drops to the closing return, which gives an invalid QColor
 * in one function and a null QString in the other. The functions keep no state and do not call
 * each other.
 */
#include "mainwin/controls/tcolor.h"

// Several names share one value: clSkyBlue and clGradientActiveCaption both give (166, 202, 240),
// while clBlack, clInfoText and clWindowText are black. A QColor therefore cannot be turned back
// into its name.
QColor toQColor(TColor color)
{
    switch (color) {
    case TColor::clBlack:
        return QColor(0, 0, 0);
    case TColor::clMaroon:
        return QColor(128, 0, 0);
    case TColor::clGreen:
        return QColor(0, 128, 0);
    case TColor::clOlive:
        return QColor(128, 128, 0);
    case TColor::clRed:
        return QColor(255, 0, 0);
    case TColor::clLime:
        return QColor(0, 255, 0);
    case TColor::clYellow:
        return QColor(255, 255, 0);
    case TColor::clCream:
        return QColor(255, 251, 240);
    case TColor::clSkyBlue:
        return QColor(166, 202, 240);
    case TColor::clNone:
        // Fully transparent but still a valid QColor, so isValid() tells it from the result for an
        // unlisted value.
        return QColor(Qt::transparent);
    // The system colours, as the classic Windows scheme has them: the desktop's own palette has
    // nothing that stands for a title bar, and a dark desktop theme would put light text on the
    // windows' cream boxes.
    case TColor::clBackground:
        return QColor(58, 110, 165);
    case TColor::clActiveCaption:
        return QColor(10, 36, 106);
    case TColor::clGradientActiveCaption:
        return QColor(166, 202, 240);
    case TColor::clGradientInactiveCaption:
        return QColor(192, 192, 192);
    case TColor::clInfoText:
        return QColor(0, 0, 0);
    case TColor::clWindow:
        return QColor(255, 255, 255);
    case TColor::clWindowText:
        return QColor(0, 0, 0);
    }
    return {};
}

// Works from the enumerator and not from the colour, so names with equal RGB values stay distinct
// in the output.
QString colorName(TColor color)
{
    switch (color) {
    case TColor::clBlack:
        return QStringLiteral("clBlack");
    case TColor::clMaroon:
        return QStringLiteral("clMaroon");
    case TColor::clGreen:
        return QStringLiteral("clGreen");
    case TColor::clOlive:
        return QStringLiteral("clOlive");
    case TColor::clRed:
        return QStringLiteral("clRed");
    case TColor::clLime:
        return QStringLiteral("clLime");
    case TColor::clYellow:
        return QStringLiteral("clYellow");
    case TColor::clCream:
        return QStringLiteral("clCream");
    case TColor::clSkyBlue:
        return QStringLiteral("clSkyBlue");
    case TColor::clNone:
        return QStringLiteral("clNone");
    case TColor::clBackground:
        return QStringLiteral("clBackground");
    case TColor::clActiveCaption:
        return QStringLiteral("clActiveCaption");
    case TColor::clGradientActiveCaption:
        return QStringLiteral("clGradientActiveCaption");
    case TColor::clGradientInactiveCaption:
        return QStringLiteral("clGradientInactiveCaption");
    case TColor::clInfoText:
        return QStringLiteral("clInfoText");
    case TColor::clWindow:
        return QStringLiteral("clWindow");
    case TColor::clWindowText:
        return QStringLiteral("clWindowText");
    }
    return {};
}
