#pragma once

#include "base/named_color.h"

#include <QColor>
#include <QString>

namespace brindock
{

// The Qt colour of each named colour, and the name the status output shows.
QColor toQColor(NamedColor color);
QString colorName(NamedColor color);

} // namespace brindock
