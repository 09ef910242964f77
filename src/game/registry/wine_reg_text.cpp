/*
 * Translates between the lines of a Wine registry file and key paths, value names and typed bytes,
 * and compares names for RegFile. Reading a value takes two steps: parseValueName finds the name
 * and where the data begins, then parseValueData decodes the data, whose continuation lines must
 * already be joined. Writing goes through keyLine, timeOption and valueLines. escape and unescape
 * are two halves of one notation, so a change to one needs its match in the other. No state is
 * kept between calls.
 */
#include "game/registry/wine_reg_text.h"

#include "game/registry/u16_text.h"

namespace brindock::winereg
{

namespace
{

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isOctalDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('7');
}

// Callers check isHexDigit first, as other characters give a meaningless number. 'B' is lowered to
// 'b' and gives 1 + 10 = 11.
int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    return (c.toLower().unicode() - 'a') + 10;
}

// Returns s.size() when only blanks are left, so callers test the bound before they index.
qsizetype skipBlanks(QStringView s, qsizetype i)
{
    while (i < s.size() && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t')))
        ++i;
    return i;
}

// Strings are kept with their final zero character, as wineserver keeps them after loading.
reg::Value stringData(std::uint32_t type, const QString& text)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(text.size() + 1) * 2);
    reg::appendUtf16(bytes, reg::toU16(text));
    bytes.push_back(0);
    bytes.push_back(0);
    return reg::Value{type, std::move(bytes)};
}

std::optional<reg::Value> parseHex(std::uint32_t type, QStringView s)
{
    reg::Value value{type, {}};
    qsizetype i = 0;
    if (i < s.size() && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t')))
        return std::nullopt; // wineserver refuses blanks before the first byte
    while (true) {
        i = skipBlanks(s, i);
        if (i >= s.size())
            return value;
        if (s[i] == QLatin1Char('\\')) { // line continuation, already joined
            ++i;
            continue;
        }
        if (i + 1 >= s.size() || !isHexDigit(s[i]) || !isHexDigit(s[i + 1]))
            return std::nullopt;
        value.data.push_back(static_cast<std::uint8_t>(hexValue(s[i]) * 16 + hexValue(s[i + 1])));
        i = skipBlanks(s, i + 2);
        if (i >= s.size())
            return value;
        // A backslash is left in place here, for the top of the loop to skip.
        if (s[i] == QLatin1Char(','))
            ++i;
        else if (s[i] != QLatin1Char('\\'))
            return std::nullopt;
    }
}

} // namespace

// Each code unit above 127 is written as a \x escape, a surrogate pair as two of them, so the
// result is plain ASCII.
QString escape(const QString& text, QStringView special)
{
    // Indexed by control code: the letter of its short escape, or '.' where it has none and is
    // written in octal.
    static const char escapes[33] = ".......abtnvfr.............e....";
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool hasNext = i + 1 < text.size();
        const QChar next = hasNext ? text[i + 1] : QChar();
        if (c > 127) {
            // unescape takes up to four hex digits, so a hex digit that follows as text needs the
            // padding: U+00E9 before "a" becomes \x00e9a, while \xe9a would read back as the one
            // character U+0E9A.
            const bool nextIsHex = hasNext && next.unicode() < 128 && isHexDigit(next);
            out += nextIsHex ? QStringLiteral("\\x%1").arg(uint(c), 4, 16, QLatin1Char('0'))
                             : QStringLiteral("\\x%1").arg(uint(c), 0, 16);
            continue;
        }
        if (c < 32) {
            if (escapes[c] != '.') {
                out += QLatin1Char('\\');
                out += QLatin1Char(escapes[c]);
            } else if (hasNext && isOctalDigit(next)) {
                // Padded to the three digits unescape takes at most: character 1 before "7"
                // becomes \0017, as \17 would read back as character 15.
                out += QStringLiteral("\\%1").arg(uint(c), 3, 8, QLatin1Char('0'));
            } else {
                out += QStringLiteral("\\%1").arg(uint(c), 0, 8);
            }
            continue;
        }
        if (c == u'\\' || special.contains(QChar(c)))
            out += QLatin1Char('\\');
        out += QChar(c);
    }
    return out;
}

// Starts just after the opening character and returns the text with the index just past the
// closing one. An escaped closing character is consumed with its backslash and so does not end the
// text. No result when the line ends first.
std::optional<Unescaped> unescape(QStringView line, qsizetype from, QChar close)
{
    QString text;
    for (qsizetype i = from; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == close)
            return Unescaped{text, i + 1};
        if (c != QLatin1Char('\\')) {
            text += c;
            continue;
        }
        if (++i >= line.size())
            break;
        const QChar e = line[i];
        switch (e.unicode()) {
        case 'a':
            text += QChar(7);
            break;
        case 'b':
            text += QChar(8);
            break;
        case 'e':
            text += QChar(27);
            break;
        case 'f':
            text += QChar(12);
            break;
        case 'n':
            text += QChar(10);
            break;
        case 'r':
            text += QChar(13);
            break;
        case 't':
            text += QChar(9);
            break;
        case 'v':
            text += QChar(11);
            break;
        case 'x': {
            char16_t unit = 0;
            int digits = 0;
            while (digits < 4 && i + 1 < line.size() && isHexDigit(line[i + 1])) {
                unit = static_cast<char16_t>(unit * 16 + hexValue(line[++i]));
                ++digits;
            }
            // Without a hex digit after it, \x stands for the letter x.
            text += digits ? QChar(unit) : QLatin1Char('x');
            break;
        }
        default:
            if (isOctalDigit(e)) {
                char16_t unit = static_cast<char16_t>(e.unicode() - '0');
                for (int digits = 1; digits < 3 && i + 1 < line.size() && isOctalDigit(line[i + 1]); ++digits)
                    unit = static_cast<char16_t>(unit * 8 + (line[++i].unicode() - '0'));
                text += QChar(unit);
            } else {
                text += e; // any other escape stands for the character itself
            }
        }
    }
    return std::nullopt;
}

std::optional<QStringList> parseKeyLine(QStringView line)
{
    const qsizetype start = skipBlanks(line, 0);
    if (start >= line.size() || line[start] != QLatin1Char('['))
        return std::nullopt;
    const auto name = unescape(line, start + 1, QLatin1Char(']'));
    if (!name)
        return std::nullopt;
    // Split after unescaping, because a separator is written as two backslashes and has become one
    // by now. What follows the bracket, such as the time stamp, is ignored.
    return name->text.split(QLatin1Char('\\'));
}

QString keyLine(const QStringList& path, qint64 unixSeconds)
{
    QStringList parts;
    // Brackets are escaped too, or a ']' within a name would end the key early in parseKeyLine.
    for (const QString& part : path)
        parts += escape(part, u"[]");
    return QLatin1Char('[') + parts.join(QStringLiteral("\\\\")) + QStringLiteral("] ") +
           QString::number(unixSeconds);
}

// A Windows file time counts steps of 100 ns from 1601, so a millisecond is 10000 steps and the
// constant moves the start to 1970. The low half is padded to 8 digits to keep its leading zeros:
// 0 ms gives #time=19db1ded53e8000.
QString timeOption(qint64 unixMilliseconds)
{
    const quint64 fileTime = quint64(unixMilliseconds) * 10000u + 116444736000000000ull;
    return QStringLiteral("#time=%1%2")
        .arg(fileTime >> 32, 0, 16)
        .arg(fileTime & 0xffffffffu, 8, 16, QLatin1Char('0'));
}

std::optional<ValueLine> parseValueName(QStringView line)
{
    qsizetype i = skipBlanks(line, 0);
    if (i >= line.size())
        return std::nullopt;
    ValueLine value;
    // The default value: its name stays empty, and valueLines writes an empty name as '@' again.
    if (line[i] == QLatin1Char('@')) {
        ++i;
    } else if (line[i] == QLatin1Char('"')) {
        const auto name = unescape(line, i + 1, QLatin1Char('"'));
        if (!name)
            return std::nullopt;
        value.name = name->text;
        i = name->end;
    } else {
        return std::nullopt;
    }
    i = skipBlanks(line, i);
    if (i >= line.size() || line[i] != QLatin1Char('='))
        return std::nullopt;
    value.dataStart = skipBlanks(line, i + 1);
    // Matches both "hex:" and "hex(". RegFile follows continuation lines for these values alone.
    value.hex = line.mid(value.dataStart).startsWith(QLatin1String("hex"));
    return value;
}

reg::Value parseValueData(QStringView data)
{
    // Data that cannot be read still gives a value, of no type and without bytes, which
    // stringFromValue turns into "".
    const reg::Value malformed{reg::kNone, {}};
    auto quoted = [&](std::uint32_t type, qsizetype at) {
        if (at >= data.size() || data[at] != QLatin1Char('"'))
            return malformed;
        const auto text = unescape(data, at + 1, QLatin1Char('"'));
        return text ? stringData(type, text->text) : malformed;
    };
    if (data.startsWith(QLatin1Char('"')))
        return quoted(reg::kString, 0);
    if (data.startsWith(QLatin1String("str:")))
        return quoted(reg::kString, 4);
    if (data.startsWith(QLatin1String("str(2):")))
        return quoted(reg::kExpandString, 7);
    if (data.startsWith(QLatin1String("str(7):")))
        return quoted(reg::kMultiString, 7);
    if (data.startsWith(QLatin1String("dword:"))) {
        // Read like strtoul in base 16: leading hex digits, the rest ignored.
        quint64 number = 0;
        // With no digits the number is 0; of more than eight, the low 32 bits count.
        for (qsizetype i = 6; i < data.size() && isHexDigit(data[i]); ++i)
            number = number * 16 + quint64(hexValue(data[i]));
        return reg::dwordValue(static_cast<std::uint32_t>(number));
    }
    if (data.startsWith(QLatin1String("hex:")))
        return parseHex(reg::kBinary, data.mid(4)).value_or(malformed);
    if (data.startsWith(QLatin1String("hex("))) {
        const qsizetype close = data.indexOf(QLatin1String("):"));
        bool ok = false;
        // For "hex(7):61,00" close is 5, so the type is "7" and the bytes start at 7. The test
        // against 4 rules out both a missing "):" (-1) and an empty type.
        const uint type = close > 4 ? data.mid(4, close - 4).toUInt(&ok, 16) : 0;
        if (!ok)
            return malformed;
        return parseHex(type, data.mid(close + 2)).value_or(malformed);
    }
    return malformed;
}

// Gives no line end after the last line; the caller adds it.
QString valueLines(const QString& name, const reg::Value& value, const QString& eol)
{
    QString line = name.isEmpty() ? QStringLiteral("@=")
                                  : QLatin1Char('"') + escape(name, u"\"") + QStringLiteral("\"=");
    const auto& d = value.data;
    const bool stringType =
        value.type == reg::kString || value.type == reg::kExpandString || value.type == reg::kMultiString;
    // The quoted form drops the final zero character and stringData puts it back on reading. Data
    // that lacks it, or has an odd size, goes out as hex so that its bytes survive unchanged.
    if (stringType && d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 && d[d.size() - 2] == 0) {
        QString text;
        // Stops before the final zero: 6 bytes give the units at 0 and 2. Zeros further in, as
        // between the strings of a REG_MULTI_SZ, are kept as octal escapes.
        for (std::size_t i = 0; i + 2 < d.size(); i += 2)
            text += QChar(reg::utf16UnitAt(d, i));
        if (value.type == reg::kExpandString)
            line += QStringLiteral("str(2):");
        else if (value.type == reg::kMultiString)
            line += QStringLiteral("str(7):");
        return line + QLatin1Char('"') + escape(text, u"\"") + QLatin1Char('"');
    }
    if (value.type == reg::kDword && d.size() == 4) {
        // The top byte is made unsigned before the shift, as 0x80 and above would reach the sign
        // bit of an int.
        const uint number = d[0] | (d[1] << 8) | (d[2] << 16) | (uint(d[3]) << 24);
        return line + QStringLiteral("dword:%1").arg(number, 8, 16, QLatin1Char('0'));
    }
    line += value.type == reg::kBinary ? QStringLiteral("hex:")
                                       : QStringLiteral("hex(%1):").arg(value.type, 0, 16);
    qsizetype count = line.size();
    for (std::size_t i = 0; i < d.size(); ++i) {
        line += QStringLiteral("%1").arg(uint(d[i]), 2, 16, QLatin1Char('0'));
        count += 2;
        if (i + 1 < d.size()) {
            line += QLatin1Char(',');
            // Counts the columns of the current line, name included. After "a"=hex: (8 columns)
            // each byte and comma add 3, so the first line breaks after 23 bytes at 77. A break
            // needs another byte to follow, so the last line ends without a backslash.
            if (++count > 76) {
                line += QLatin1Char('\\') + eol + QStringLiteral("  ");
                count = 2;
            }
        }
    }
    return line;
}

// Zero means the same name; the sign gives the order in which RegFile places values and sections.
int compareNames(QStringView a, QStringView b)
{
    return QStringView(a).compare(b, Qt::CaseInsensitive);
}

// Compares level by level, so a key comes before its subkeys and these stay together: "a\c" sorts
// before "a b", while comparing the joined text would put the blank first.
int comparePaths(const QStringList& a, const QStringList& b)
{
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
        if (const int c = compareNames(a[i], b[i]))
            return c;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace brindock::winereg
