#pragma once

namespace brindock
{

// The named colours that the windows and LEDs use. A plain enum with no Qt behind it, so that the
// LED rules of the pure logic (discovery/led_blink.h) name colours without the window's headers;
// mainwin/controls/qt_color.h turns them into Qt colours and status names.
enum class NamedColor {
    clBlack,
    clMaroon,
    clGreen,
    clOlive,
    clRed,
    clLime,
    clYellow,
    clCream,
    clSkyBlue,
    clSilver,
    clNone,
    clBackground,
    clActiveCaption,
    clGradientActiveCaption,
    clGradientInactiveCaption,
    clInfoText,
    clWindow,
    clWindowText,
};

} // namespace brindock
