#pragma once

// Registry values as the system stores them: a type and raw bytes. Free of Qt, so that the Windows
// backend and its cross-built tests share it with the rest of the program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindock::reg
{

inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kString = 1;       // REG_SZ
inline constexpr std::uint32_t kExpandString = 2; // REG_EXPAND_SZ
inline constexpr std::uint32_t kBinary = 3;       // REG_BINARY
inline constexpr std::uint32_t kDword = 4;        // REG_DWORD
inline constexpr std::uint32_t kMultiString = 7;  // REG_MULTI_SZ

struct Value {
    std::uint32_t type = kNone;
    std::vector<std::uint8_t> data;

    bool operator==(const Value&) const = default;
};

// What a lookup of one value found.
struct Lookup {
    enum class Status {
        Missing, // no such value, or its size could not be learned
        Found,
        Failed // the size was learned, the data could not be fetched
    };
    Status status = Status::Missing;
    Value value;

    bool operator==(const Lookup&) const = default;
};

// The text of a string read: a missing or empty value reads as "", a REG_SZ or REG_EXPAND_SZ as its
// characters up to the first zero character (or the end of the data; an odd last byte is dropped),
// unexpanded. Any other type that holds data gives no text.
std::optional<std::u16string> stringFromValue(const Value& value);

// Appends the code units to data as little-endian UTF-16, the byte order of every string value.
void appendUtf16(std::vector<std::uint8_t>& data, std::u16string_view text);

// The little-endian UTF-16 code unit at data[at] and data[at + 1].
inline char16_t utf16UnitAt(const std::vector<std::uint8_t>& data, std::size_t at)
{
    return static_cast<char16_t>(data[at] | (data[at + 1] << 8));
}

// REG_SZ: the characters and one zero character, little-endian UTF-16.
Value stringValue(std::u16string_view text);

// REG_DWORD: 4 bytes, little-endian.
Value dwordValue(std::uint32_t number);

} // namespace brindock::reg
