#pragma once

#include "base/tcolor.h"

namespace brindock::discovery
{

// The blink of the probe and scan LEDs: yellow turns olive, any other colour turns yellow.
constexpr TColor blinked(TColor color)
{
    return color == TColor::clYellow ? TColor::clOlive : TColor::clYellow;
}

} // namespace brindock::discovery
