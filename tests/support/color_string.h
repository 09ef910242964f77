#pragma once

#include "base/named_color.h"
#include "mainwin/controls/qt_color.h"

#include <QTest>

// A colour by its name in a failed comparison ("clLime", not "5"); found by argument-dependent lookup.
namespace brindock
{
inline char* toString(NamedColor color)
{
    return QTest::toString(colorName(color));
}
} // namespace brindock
