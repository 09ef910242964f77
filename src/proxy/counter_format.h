#pragma once

#include <QLocale>
#include <QString>

namespace brindock
{

// The kilobyte counter as the window shows it: plain decimal with at most 15 significant digits, no
// exponent, no group separator, no trailing zeros, no separator for whole numbers, and the
// locale's decimal separator.
QString formatKilobytes(double kilobytes, const QLocale& locale = QLocale());

} // namespace brindock
