// The user.reg reader and writer: a file wineserver would load reads and writes back byte for byte;
// after setting a value, reading the file again gives that value, and every byte outside that value's
// lines, its key's line and #time line stays as it was. Creating a key likewise adds only its section.
//
// Input: key choice, name choice, value kind, value length, the value's bytes, then the file.

#include "fuzz_input.h"
#include "game/registry/wine_reg_file.h"
#include "game/registry/wine_reg_text.h"

using namespace brindock;
using namespace brindock::winereg;

namespace
{

const qint64 kNow = 1797805647123;
const QStringList kGameplay{"Software", "Blizzard Entertainment", "Warcraft III", "Gameplay"};

QList<QByteArray> linesOf(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        const qsizetype end = nl < 0 ? bytes.size() : nl + 1;
        lines.append(bytes.mid(start, end - start));
        start = end;
    }
    return lines;
}

QString textOf(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

QStringView trimmedStart(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    return QStringView(text).mid(i);
}

bool samePath(const QStringList& a, const QStringList& b)
{
    return a.size() == b.size() && comparePaths(a, b) == 0;
}

bool continues(const QString& text)
{
    QStringView t(text);
    while (t.endsWith(QLatin1Char(' ')) || t.endsWith(QLatin1Char('\t')))
        t.chop(1);
    return t.endsWith(QLatin1Char('\\'));
}

// What a file holds as wineserver reads it: which line is which, and the names of the keys and values.
struct FileMap {
    enum class Role { Other, KeyLine, TimeLine, ValueLine };
    struct Line {
        Role role = Role::Other;
        QStringList path; // of the section it is in
        QString name;     // of the value it belongs to
    };
    QList<QByteArray> bytes;
    QList<Line> lines;
    QList<QStringList> paths;                // of the sections, in order
    QList<QPair<qsizetype, QString>> values; // section index, value name
};

FileMap mapFile(const QByteArray& file)
{
    FileMap map;
    map.bytes = linesOf(file);
    map.lines.resize(map.bytes.size());
    bool inHeader = false, timeSeen = false;
    for (qsizetype i = 0; i < map.bytes.size(); ++i) {
        const QString text = textOf(map.bytes[i]);
        if (auto path = parseKeyLine(text)) {
            map.paths.append(*path);
            map.lines[i] = {FileMap::Role::KeyLine, *path, {}};
            inHeader = true;
            timeSeen = false;
            continue;
        }
        if (map.paths.isEmpty())
            continue;
        map.lines[i].path = map.paths.last();
        const QStringView trimmed = trimmedStart(text);
        if (inHeader && trimmed.startsWith(QLatin1Char('#'))) {
            if (!timeSeen && trimmed.startsWith(QLatin1String("#time="))) {
                map.lines[i].role = FileMap::Role::TimeLine;
                timeSeen = true;
            }
            continue;
        }
        inHeader = false;
        const auto value = parseValueName(text);
        if (!value)
            continue;
        map.values.append({map.paths.size() - 1, value->name});
        qsizetype last = i;
        if (value->hex) {
            while (last + 1 < map.bytes.size() && continues(textOf(map.bytes[last])))
                ++last;
        }
        for (qsizetype k = i; k <= last; ++k)
            map.lines[k] = {FileMap::Role::ValueLine, map.paths.last(), value->name};
        i = last;
    }
    return map;
}

// The lines that an edit of `name` in key `path` must leave alone (no name: only the key's lines move).
QList<QByteArray> untouchedLines(const FileMap& map, const QStringList& path,
                                 const std::optional<QString>& name)
{
    QList<QByteArray> kept;
    for (qsizetype i = 0; i < map.bytes.size(); ++i) {
        const auto& line = map.lines[i];
        const bool inKey = line.role != FileMap::Role::Other && samePath(line.path, path);
        const bool mayMove =
            inKey && (line.role == FileMap::Role::KeyLine || line.role == FileMap::Role::TimeLine ||
                      (name && compareNames(line.name, *name) == 0));
        if (!mayMove)
            kept.append(map.bytes[i]);
    }
    return kept;
}

bool isBlank(const QByteArray& line)
{
    return line == "\n" || line == "\r\n";
}

// The untouched lines of the file before and after, byte for byte. The last line may have gained a
// line end, and a new section brings one blank line of its own.
void requireSameRest(const QList<QByteArray>& before, const QList<QByteArray>& after, bool newSection)
{
    qsizetype i = 0, j = 0;
    bool blankUsed = !newSection;
    while (i < before.size() || j < after.size()) {
        if (i < before.size() && j < after.size()) {
            const QByteArray& b = before[i];
            const QByteArray& a = after[j];
            const bool gainedEnd =
                i + 1 == before.size() && !b.endsWith('\n') && a.startsWith(b) && isBlank(a.mid(b.size()));
            if (a == b || gainedEnd) {
                ++i, ++j;
                continue;
            }
        }
        FUZZ_REQUIRE(j < after.size() && !blankUsed && isBlank(after[j]));
        blankUsed = true;
        ++j;
    }
}

// A key line keeps its bytes up to its closing bracket: only the time after it changes.
void requireKeyLinesKept(const FileMap& before, const FileMap& after, const QStringList& path)
{
    QList<QByteArray> old, now;
    for (qsizetype i = 0; i < before.bytes.size(); ++i) {
        if (before.lines[i].role == FileMap::Role::KeyLine && samePath(before.lines[i].path, path))
            old.append(before.bytes[i]);
    }
    for (qsizetype i = 0; i < after.bytes.size(); ++i) {
        if (after.lines[i].role == FileMap::Role::KeyLine && samePath(after.lines[i].path, path))
            now.append(after.bytes[i]);
    }
    if (old.size() != now.size())
        return; // a new section; its line is new
    for (qsizetype k = 0; k < old.size(); ++k)
        FUZZ_REQUIRE(now[k].startsWith(old[k].left(old[k].lastIndexOf(']') + 1)));
}

qsizetype sectionsOf(const FileMap& map, const QStringList& path)
{
    qsizetype count = 0;
    for (const auto& p : map.paths)
        count += samePath(p, path) ? 1 : 0;
    return count;
}

reg::Value valueOf(std::uint8_t kind, const QByteArray& bytes)
{
    switch (kind % 3) {
    case 0: {
        std::uint32_t number = 0;
        for (qsizetype i = 0; i < 4 && i < bytes.size(); ++i)
            number |= std::uint32_t(quint8(bytes[i])) << (8 * i);
        return reg::dwordValue(number);
    }
    case 1: {
        const QString text = utf16Text(bytes);
        return reg::stringValue(
            std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
    }
    default:
        return reg::Value{std::uint32_t(kind >> 2), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t keyChoice = in.takeByte();
    const std::uint8_t nameChoice = in.takeByte();
    const std::uint8_t kind = in.takeByte();
    const QByteArray valueBytes = in.takeBytes(in.takeByte());
    const QByteArray file = in.rest();

    QByteArray first = file.left(file.indexOf('\n'));
    if (file.indexOf('\n') < 0)
        first = file;
    if (first.endsWith('\r'))
        first.chop(1);
    const auto parsed = RegFile::parse(file);
    FUZZ_REQUIRE(parsed.has_value() == (first == "WINE REGISTRY Version 2"));
    if (!parsed)
        return 0;
    FUZZ_REQUIRE(parsed->bytes() == file);

    // The key and the value to change: one the file has, or a new one.
    const FileMap before = mapFile(file);
    QStringList path = kGameplay;
    if (keyChoice % (before.paths.size() + 1) < before.paths.size())
        path = before.paths[keyChoice % (before.paths.size() + 1)];
    else if (keyChoice & 0x80)
        path.append(QStringLiteral("Sub"));
    QStringList names;
    for (const auto& [section, name] : before.values) {
        if (samePath(before.paths[section], path))
            names.append(name);
    }
    const QString name = nameChoice % (names.size() + 1) < names.size()
                             ? names[nameChoice % (names.size() + 1)]
                             : QStringLiteral("netgameport");
    const reg::Value value = valueOf(kind, valueBytes);

    RegFile edited = *parsed;
    const auto old = edited.value(path, name);
    const bool changed = edited.setValue(path, name, value, kNow);
    const QByteArray written = edited.bytes();
    FUZZ_REQUIRE(changed == (old != value));
    FUZZ_REQUIRE(changed == (written != file));
    const auto reread = RegFile::parse(written);
    FUZZ_REQUIRE(reread.has_value());
    FUZZ_REQUIRE(reread->value(path, name) == value);
    FUZZ_REQUIRE(reread->bytes() == written);
    const FileMap after = mapFile(written);
    requireSameRest(untouchedLines(before, path, name), untouchedLines(after, path, name),
                    sectionsOf(after, path) > sectionsOf(before, path));
    requireKeyLinesKept(before, after, path);

    // Setting the same value again changes nothing.
    RegFile again = *reread;
    FUZZ_REQUIRE(!again.setValue(path, name, value, kNow + 1000));
    FUZZ_REQUIRE(again.bytes() == written);

    RegFile keyed = *parsed;
    const bool existed = keyed.hasKey(path);
    FUZZ_REQUIRE(keyed.createKey(path, kNow) == !existed);
    const QByteArray withKey = keyed.bytes();
    FUZZ_REQUIRE(existed == (withKey == file));
    const auto rereadKeyed = RegFile::parse(withKey);
    FUZZ_REQUIRE(rereadKeyed.has_value() && rereadKeyed->hasKey(path));
    const FileMap afterKey = mapFile(withKey);
    requireSameRest(untouchedLines(before, path, std::nullopt), untouchedLines(afterKey, path, std::nullopt),
                    !existed);
    return 0;
}
