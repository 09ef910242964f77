#include "mainwin/controls/qt_color.h"

namespace brindock
{

QColor toQColor(NamedColor color)
{
    switch (color) {
    case NamedColor::clBlack:
        return QColor(0, 0, 0);
    case NamedColor::clMaroon:
        return QColor(128, 0, 0);
    case NamedColor::clGreen:
        return QColor(0, 128, 0);
    case NamedColor::clOlive:
        return QColor(128, 128, 0);
    case NamedColor::clRed:
        return QColor(255, 0, 0);
    case NamedColor::clLime:
        return QColor(0, 255, 0);
    case NamedColor::clYellow:
        return QColor(255, 255, 0);
    case NamedColor::clCream:
        return QColor(255, 251, 240);
    case NamedColor::clSkyBlue:
        return QColor(166, 202, 240);
    case NamedColor::clSilver:
        return QColor(192, 192, 192);
    case NamedColor::clNone:
        return QColor(Qt::transparent);
    // The system colours, as the classic Windows scheme has them: the desktop's own palette has
    // nothing that stands for a title bar, and a dark desktop theme would put light text on the
    // windows' cream boxes.
    case NamedColor::clBackground:
        return QColor(58, 110, 165);
    case NamedColor::clActiveCaption:
        return QColor(10, 36, 106);
    case NamedColor::clGradientActiveCaption:
        return QColor(166, 202, 240);
    case NamedColor::clGradientInactiveCaption:
        return QColor(192, 192, 192);
    case NamedColor::clInfoText:
        return QColor(0, 0, 0);
    case NamedColor::clWindow:
        return QColor(255, 255, 255);
    case NamedColor::clWindowText:
        return QColor(0, 0, 0);
    }
    return {};
}

QString colorName(NamedColor color)
{
    switch (color) {
    case NamedColor::clBlack:
        return QStringLiteral("clBlack");
    case NamedColor::clMaroon:
        return QStringLiteral("clMaroon");
    case NamedColor::clGreen:
        return QStringLiteral("clGreen");
    case NamedColor::clOlive:
        return QStringLiteral("clOlive");
    case NamedColor::clRed:
        return QStringLiteral("clRed");
    case NamedColor::clLime:
        return QStringLiteral("clLime");
    case NamedColor::clYellow:
        return QStringLiteral("clYellow");
    case NamedColor::clCream:
        return QStringLiteral("clCream");
    case NamedColor::clSkyBlue:
        return QStringLiteral("clSkyBlue");
    case NamedColor::clSilver:
        return QStringLiteral("clSilver");
    case NamedColor::clNone:
        return QStringLiteral("clNone");
    case NamedColor::clBackground:
        return QStringLiteral("clBackground");
    case NamedColor::clActiveCaption:
        return QStringLiteral("clActiveCaption");
    case NamedColor::clGradientActiveCaption:
        return QStringLiteral("clGradientActiveCaption");
    case NamedColor::clGradientInactiveCaption:
        return QStringLiteral("clGradientInactiveCaption");
    case NamedColor::clInfoText:
        return QStringLiteral("clInfoText");
    case NamedColor::clWindow:
        return QStringLiteral("clWindow");
    case NamedColor::clWindowText:
        return QStringLiteral("clWindowText");
    }
    return {};
}

} // namespace brindock
