// The text forms of Wine's registry files: what escape writes is plain ASCII that unescape reads back
// as the same text; a key line and a value line read back as the path, name and value written; and
// unescape keeps to its line on any input.

#include "fuzz_input.h"
#include "game/registry/wine_reg_text.h"

using namespace brindock;
using namespace brindock::winereg;

namespace
{

void checkEscape(const QString& text, QStringView special, QChar close, const QString& tail)
{
    const QString escaped = escape(text, special);
    for (const QChar c : escaped)
        FUZZ_REQUIRE(c.unicode() >= 32 && c.unicode() < 128);
    const QString line = escaped + close + tail;
    const auto read = unescape(line, 0, close);
    FUZZ_REQUIRE(read.has_value());
    FUZZ_REQUIRE(read->text == text);
    FUZZ_REQUIRE(read->end == escaped.size() + 1);
}

void checkUnescapeAnyLine(const QString& line, qsizetype from, QChar close)
{
    const auto read = unescape(line, from, close);
    if (!read)
        return;
    FUZZ_REQUIRE(read->end > from && read->end <= line.size());
    FUZZ_REQUIRE(line[read->end - 1] == close);
    FUZZ_REQUIRE(read->text.size() <= read->end - from);
}

void checkKeyLine(const QString& text, qint64 seconds)
{
    // Wine's key names hold no backslash: it is the separator.
    const QStringList path = text.split(QLatin1Char('\\'));
    const QString line = keyLine(path, seconds);
    const auto read = parseKeyLine(line);
    FUZZ_REQUIRE(read.has_value());
    FUZZ_REQUIRE(*read == path);
    FUZZ_REQUIRE(line.endsWith(QLatin1String("] ") + QString::number(seconds)));
}

void checkValueLine(const QString& name, const reg::Value& value, const QString& eol)
{
    const QString lines = valueLines(name, value, eol);
    // Only hex data goes on to more lines, each but the last ending in a backslash.
    const QStringList parts = lines.split(eol);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        FUZZ_REQUIRE(!parts[i].contains(QLatin1Char('\n')) && !parts[i].contains(QLatin1Char('\r')));
        if (i + 1 < parts.size())
            FUZZ_REQUIRE(parts[i].endsWith(QLatin1Char('\\')));
    }
    const QString joined = parts.join(QString());
    const auto line = parseValueName(joined);
    FUZZ_REQUIRE(line.has_value());
    FUZZ_REQUIRE(line->name == name);
    FUZZ_REQUIRE(line->hex ==
                 (parts.size() > 1 || joined.mid(line->dataStart).startsWith(QLatin1String("hex"))));
    FUZZ_REQUIRE(parseValueData(QStringView(joined).mid(line->dataStart)) == value);
}

reg::Value valueOf(std::uint8_t kind, const QByteArray& bytes)
{
    static constexpr std::uint32_t kTypes[] = {reg::kNone,   reg::kString, reg::kExpandString,
                                               reg::kBinary, reg::kDword,  reg::kMultiString,
                                               11,           0xffffffffu};
    std::uint32_t type = kTypes[kind % 8];
    if (kind >= 0xf0 && bytes.size() >= 4) // any type at all
        type = quint8(bytes[0]) | quint8(bytes[1]) << 8 | quint8(bytes[2]) << 16 |
               quint32(quint8(bytes[3])) << 24;
    return reg::Value{type, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t mode = in.takeByte();
    const std::uint8_t kind = in.takeByte();
    const QByteArray bytes = in.rest();
    const QString text = utf16Text(bytes);
    const QString tail = utf16Text(bytes.right(6));

    checkEscape(text, u"\"", QLatin1Char('"'), tail);
    checkEscape(text, u"[]", QLatin1Char(']'), tail);
    checkUnescapeAnyLine(text, mode % (text.size() + 1), (mode & 1) ? QLatin1Char('"') : QLatin1Char(']'));
    checkUnescapeAnyLine(QString::fromUtf8(bytes), 0, QLatin1Char('"'));
    checkKeyLine(text, qint64(mode) * 100000007);

    const QString eol = (mode & 2) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    const qsizetype split = bytes.isEmpty() ? 0 : quint8(bytes[0]) % (bytes.size() + 1);
    checkValueLine(utf16Text(bytes.left(split)), valueOf(kind, bytes.mid(split)), eol);
    return 0;
}
