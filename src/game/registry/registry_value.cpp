/*
 * Converts values between raw registry bytes and text or numbers, by shifting and masking, so the
 * stored byte order does not depend on the machine's.
 */
#include "game/registry/registry_value.h"

namespace brindock::reg
{

std::optional<std::u16string> stringFromValue(const Value& value)
{
    // Tested before the type, so an empty value of any type, even REG_BINARY, reads as "" and not
    // as "no text".
    if (value.data.empty())
        return std::u16string();
    if (value.type != kString && value.type != kExpandString)
        return std::nullopt;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        const char16_t unit = utf16UnitAt(value.data, i);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

void appendUtf16(std::vector<std::uint8_t>& data, std::u16string_view text)
{
    for (const char16_t unit : text) {
        data.push_back(static_cast<std::uint8_t>(unit & 0xff));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
}

Value stringValue(std::u16string_view text)
{
    Value value{kString, {}};
    value.data.reserve((text.size() + 1) * 2);
    appendUtf16(value.data, text);
    value.data.push_back(0);
    value.data.push_back(0);
    return value;
}

Value dwordValue(std::uint32_t number)
{
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    return Value{kDword,
                 {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                  static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)}};
}

} // namespace brindock::reg
