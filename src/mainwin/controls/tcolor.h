#pragma once

#include "base/tcolor.h"

#include <QColor>
#include <QString>

// The Qt colour of each named colour, and the name the status output shows.
QColor toQColor(TColor color);
QString colorName(TColor color);
