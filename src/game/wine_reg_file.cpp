/*
 * Splits a Wine registry file into lines and edits those lines in place, so that whatever an edit
 * does not touch comes out as it went in. Parsing checks the version line, cuts the bytes into
 * lines and has index() build a table of sections and values that holds line numbers, not the
 * data. Lookups walk that table and decode only the lines they need. Edits that add or remove
 * lines rebuild the table, because the numbers after the change shift; pointers to its sections
 * and entries do not survive that, so copy what is needed first.
 */
#include "game/wine_reg_file.h"

#include "game/wine_reg_text.h"

namespace brindock::winereg
{

namespace
{

// The line without its line end.
QByteArrayView lineBody(const QByteArray& line)
{
    QByteArrayView body(line);
    while (body.endsWith('\n') || body.endsWith('\r'))
        body.chop(1);
    return body;
}

QString lineText(const QByteArray& line)
{
    return QString::fromUtf8(lineBody(line));
}

// The first character after the blanks, which tells a key line ('[') and a value line ('"', '@')
// from all others without decoding the line.
char firstAfterBlanks(const QByteArray& line)
{
    for (const char c : line) {
        if (c != ' ' && c != '\t')
            return c;
    }
    return '\0';
}

QStringView trimmedStart(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    return text.mid(i);
}
// The view would outlive a temporary text.
QStringView trimmedStart(QString&&) = delete;

// A key's option lines (#time=, #class=, #link) come right after its header line.
bool isOptionLine(const QByteArray& line)
{
    const QString text = lineText(line);
    return trimmedStart(text).startsWith(QLatin1Char('#'));
}

bool samePath(const QStringList& a, const QStringList& b)
{
    return a.size() == b.size() && comparePaths(a, b) == 0;
}

// Compares only the first key.size() names: Software\Wine\Debug counts as below Software\Wine,
// Software\WineX does not. The size check also keeps path[i] in range.
bool isBelowOrSame(const QStringList& path, const QStringList& key)
{
    if (path.size() < key.size())
        return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (compareNames(path[i], key[i]) != 0)
            return false;
    }
    return true;
}

// A hex value goes on to the next line when its line ends with a backslash.
bool continues(const QByteArray& line)
{
    QByteArrayView t = lineBody(line);
    // Blanks after the backslash do not stop the value from going on, so they come off before the
    // test.
    while (t.endsWith(' ') || t.endsWith('\t'))
        t.chop(1);
    return t.endsWith('\\');
}

const QByteArray kVersionLine = "WINE REGISTRY Version 2";

// wineserver compares the first line byte for byte, without its \n and one \r.
bool startsWithVersionLine(const QByteArray& bytes)
{
    // Without any \n the whole input counts as the first line, so a file that holds the version
    // text alone is accepted.
    qsizetype end = bytes.indexOf('\n');
    if (end < 0)
        end = bytes.size();
    if (end > 0 && bytes[end - 1] == '\r')
        --end;
    return QByteArrayView(bytes).first(end) == kVersionLine;
}

} // namespace

// The first test is the one parse() makes, so the tests after it only explain a refusal and never
// cause one.
QString refusalReason(const QByteArray& bytes)
{
    if (startsWithVersionLine(bytes))
        return QString();
    if (bytes.isEmpty())
        return QStringLiteral("the file is empty");
    if (bytes.startsWith("\xef\xbb\xbf"))
        return QStringLiteral("it starts with a byte order mark, which Wine does not accept");
    // With no \n the first line is the whole file, so it fails the comparison although it begins
    // with the right words.
    if (!bytes.contains('\n') && bytes.startsWith(kVersionLine + '\r'))
        return QStringLiteral("its lines end in a carriage return alone, and Wine reads only LF or CR LF "
                              "line ends");
    return QStringLiteral("its first line is not \"%1\"").arg(QString::fromLatin1(kVersionLine));
}

std::optional<RegFile> RegFile::parse(const QByteArray& bytes)
{
    if (!startsWithVersionLine(bytes))
        return std::nullopt;
    return RegFile(bytes);
}

RegFile::RegFile(const QByteArray& bytes) : m_source(bytes)
{
    // The lines are views of the file's bytes, which this object holds; a line that an edit
    // changes gets bytes of its own. A caller's view of bytes it owns is copied first.
    if (!m_source.data_ptr().isMutable())
        m_source = QByteArray(bytes.constData(), bytes.size());
    qsizetype start = 0;
    // A last line without \n is kept as it is, so bytes() returns exactly what was parsed until
    // something is edited.
    while (start < m_source.size()) {
        const qsizetype nl = m_source.indexOf('\n', start);
        const qsizetype end = nl < 0 ? m_source.size() : nl + 1;
        m_lines.append(QByteArray::fromRawData(m_source.constData() + start, end - start));
        start = end;
    }
    index();
}

QByteArray RegFile::bytes() const
{
    QByteArray out;
    qsizetype size = 0;
    for (const auto& l : m_lines)
        size += l.size();
    out.reserve(size);
    for (const auto& l : m_lines)
        out += l;
    return out;
}

void RegFile::index()
{
    m_sections.clear();
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        // A cheap look at one character spares decoding the many lines that can be neither key nor
        // value.
        const char first = firstAfterBlanks(m_lines[i]);
        if (first != '[' && first != '"' && first != '@')
            continue;
        const QString text = lineText(m_lines[i]);
        if (auto path = first == '[' ? parseKeyLine(text) : std::nullopt) {
            if (!m_sections.isEmpty())
                m_sections.last().end = i;
            m_sections.append(Section{i, m_lines.size(), *path, {}});
            continue;
        }
        // A value line above the first key belongs to no section and is left out of the table,
        // though it stays in the file.
        if (m_sections.isEmpty())
            continue;
        const auto value = parseValueName(text);
        if (!value)
            continue;
        qsizetype last = i;
        if (value->hex) {
            while (last + 1 < m_lines.size() && continues(m_lines[last]))
                ++last;
        }
        m_sections.last().values.append(Entry{i, last, value->name});
        i = last;
    }
}

QString RegFile::eol() const
{
    // first() relies on there being a line, which the version check in parse() guarantees. This
    // one line end is used for all new lines, even if the file mixes both kinds.
    return m_lines.first().endsWith("\r\n") ? QStringLiteral("\r\n") : QStringLiteral("\n");
}

bool RegFile::hasKey(const QStringList& path) const
{
    for (const auto& s : m_sections) {
        if (isBelowOrSame(s.path, path))
            return true;
    }
    return false;
}

std::optional<reg::Value> RegFile::value(const QStringList& path, const QString& name) const
{
    const Entry* found = nullptr;
    for (const auto& s : m_sections) {
        if (!samePath(s.path, path))
            continue;
        // There is no early exit: a later duplicate, here or in another section of the same key,
        // must replace the earlier match.
        for (const auto& e : s.values) {
            if (compareNames(e.name, name) == 0)
                found = &e;
        }
    }
    if (!found)
        return std::nullopt;
    // The entry does not keep where its data begins, so the lines are joined and the name is
    // parsed again to find it.
    QString joined;
    for (qsizetype i = found->first; i <= found->last; ++i)
        joined += lineText(m_lines[i]);
    const auto line = parseValueName(joined);
    return parseValueData(QStringView(joined).mid(line->dataStart));
}

QStringList RegFile::spelledLike(const QStringList& path) const
{
    // A name keeps the spelling it was first created with, so new keys below existing ones use it.
    QStringList spelled = path;
    // Each level takes its spelling from the first section at or below it: for software\wine\New
    // and an existing Software\Wine\Debug the result is Software\Wine\New. Levels that exist
    // nowhere stay as given.
    for (qsizetype level = 0; level < path.size(); ++level) {
        for (const auto& s : m_sections) {
            if (isBelowOrSame(s.path, path.mid(0, level + 1))) {
                spelled[level] = s.path[level];
                break;
            }
        }
    }
    return spelled;
}

qsizetype RegFile::newSectionAt(const QStringList& path) const
{
    // Stops at the first section that sorts after the path, which keeps a sorted file sorted.
    for (const auto& s : m_sections) {
        if (comparePaths(s.path, path) > 0)
            return s.header;
    }
    return m_lines.size();
}

void RegFile::insertSection(const QStringList& path, const std::optional<QString>& valueText, qint64 nowMs)
{
    const QString nl = eol();
    QString section = keyLine(spelledLike(path), nowMs / 1000) + nl + timeOption(nowMs) + nl;
    if (valueText)
        section += *valueText + nl;
    const qsizetype at = newSectionAt(path);
    if (at < m_lines.size()) {
        section += nl; // the blank line before the next section
    } else {
        // Without this the new section's first line would be glued to an unfinished last line.
        if (!m_lines.last().endsWith('\n'))
            m_lines.last() += nl.toUtf8();
        section.prepend(nl);
    }
    // insertLines() ends each piece with a line end itself, so the final one must go or a stray
    // blank line would follow. Before another section, "header, time, blank" remains; at the end
    // of the file, "blank, header, time".
    section.chop(nl.size());
    insertLines(at, section);
    index();
}

// Changes lines but not their number, so the table stays valid. It may get a section copied before
// an edit: the header lies above the edit and has not moved, and the loop stops at the first line
// that is no option.
void RegFile::touch(const Section& section, qint64 nowMs)
{
    const QString nl = eol();
    const QString header = lineText(m_lines[section.header]);
    // Searched from the right because a key name may itself contain a bracket, while only the old
    // time follows the closing one.
    const qsizetype close = header.lastIndexOf(QLatin1Char(']'));
    m_lines[section.header] =
        (header.left(close + 1) + QLatin1Char(' ') + QString::number(nowMs / 1000) + nl).toUtf8();
    for (qsizetype i = section.header + 1; i < section.end; ++i) {
        const QString text = lineText(m_lines[i]);
        const QStringView t = trimmedStart(text);
        if (!t.startsWith(QLatin1Char('#')))
            break;
        // A section that has no #time= line is not given one.
        if (t.startsWith(QLatin1String("#time="))) {
            m_lines[i] = (timeOption(nowMs) + nl).toUtf8();
            break;
        }
    }
}

bool RegFile::createKey(const QStringList& path, qint64 nowMs)
{
    if (hasKey(path))
        return false;
    insertSection(path, std::nullopt, nowMs);
    return true;
}

bool RegFile::setValue(const QStringList& path, const QString& name, const reg::Value& value, qint64 nowMs)
{
    const QString nl = eol();
    const QString text = valueLines(name, value, nl);

    const Section* lastSection = nullptr;
    const Entry* found = nullptr;
    const Section* foundIn = nullptr;
    for (const auto& s : m_sections) {
        if (!samePath(s.path, path))
            continue;
        lastSection = &s;
        for (const auto& e : s.values) {
            if (compareNames(e.name, name) == 0) {
                found = &e;
                foundIn = &s;
            }
        }
    }
    if (!lastSection) {
        insertSection(path, text, nowMs);
        return true;
    }
    if (found) {
        // Data that cannot be parsed yields no value, which differs from the new one, so such a
        // line is replaced.
        if (this->value(path, name) == value)
            return false;
        // Copies, because index() clears the list that both pointers lead into.
        const Section section = *foundIn;
        const Entry entry = *found;
        m_lines.remove(entry.first, entry.last - entry.first + 1);
        insertLines(entry.first, text);
        index();
        touch(section, nowMs);
        return true;
    }
    // Values are kept in name order; the new line goes after the last one before it.
    const Section section = *lastSection;
    // Starts below the option lines, so a value that sorts first does not come between them and
    // the header.
    qsizetype at = section.header + 1;
    while (at < section.end && isOptionLine(m_lines[at]))
        ++at;
    // With A and C present, B goes right after A. Placing it by entry also keeps it above the
    // blank line that closes the section.
    for (const auto& e : section.values) {
        if (compareNames(e.name, name) < 0)
            at = e.last + 1;
    }
    if (at > 0 && !m_lines[at - 1].endsWith('\n'))
        m_lines[at - 1] += nl.toUtf8();
    insertLines(at, text);
    index();
    touch(section, nowMs);
    return true;
}

void RegFile::insertLines(qsizetype at, const QString& text)
{
    const QString nl = eol();
    // The text must not end with a line end, since split() would then yield an empty last piece
    // and add a blank line.
    const QStringList lines = text.split(nl);
    for (qsizetype i = 0; i < lines.size(); ++i)
        m_lines.insert(at + i, (lines[i] + nl).toUtf8());
}

} // namespace brindock::winereg
