#pragma once

#include "base/named_color.h"

namespace brindock::discovery
{

// The blink of the probe and scan LEDs: yellow turns olive, any other colour turns yellow.
constexpr NamedColor blinked(NamedColor color)
{
    return color == NamedColor::clYellow ? NamedColor::clOlive : NamedColor::clYellow;
}

} // namespace brindock::discovery
