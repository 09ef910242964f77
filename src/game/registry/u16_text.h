#pragma once

// Qt text and the registry backends' UTF-16 text: the same code units, copied.

#include <QString>
#include <string>
#include <string_view>

namespace brindock::reg
{

inline std::u16string toU16(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

inline QString fromU16(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

} // namespace brindock::reg
