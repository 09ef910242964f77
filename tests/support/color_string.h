#pragma once

#include "base/tcolor.h"
#include "mainwin/controls/tcolor.h"

#include <QTest>

// A colour by its name in a failed comparison ("clLime", not "5"); found by argument-dependent lookup.
inline char* toString(TColor color)
{
    return QTest::toString(colorName(color));
}
