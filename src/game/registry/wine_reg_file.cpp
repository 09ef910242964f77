#include "game/registry/wine_reg_file.h"

#include "game/registry/wine_reg_text.h"

namespace brindock::winereg
{

namespace
{

// The line without its line end.
QByteArrayView lineBody(QByteArrayView line)
{
    QByteArrayView body(line);
    while (body.endsWith('\n') || body.endsWith('\r'))
        body.chop(1);
    return body;
}

QString lineText(QByteArrayView line)
{
    return QString::fromUtf8(lineBody(line));
}

// The first character after the blanks, which tells a key line ('[') and a value line ('"', '@')
// from all others without decoding the line.
char firstAfterBlanks(QByteArrayView line)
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

bool samePath(const QStringList& a, const QStringList& b)
{
    return a.size() == b.size() && comparePaths(a, b) == 0;
}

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
bool continues(QByteArrayView line)
{
    QByteArrayView t = lineBody(line);
    while (t.endsWith(' ') || t.endsWith('\t'))
        t.chop(1);
    return t.endsWith('\\');
}

const QByteArray kVersionLine = "WINE REGISTRY Version 2";

// wineserver compares the first line byte for byte, without its \n and one \r.
bool startsWithVersionLine(const QByteArray& bytes)
{
    qsizetype end = bytes.indexOf('\n');
    if (end < 0)
        end = bytes.size();
    if (end > 0 && bytes[end - 1] == '\r')
        --end;
    return QByteArrayView(bytes).first(end) == kVersionLine;
}

} // namespace

QString refusalReason(const QByteArray& bytes)
{
    if (startsWithVersionLine(bytes))
        return QString();
    if (bytes.isEmpty())
        return QStringLiteral("the file is empty");
    if (bytes.startsWith("\xef\xbb\xbf"))
        return QStringLiteral("it starts with a byte order mark, which Wine does not accept");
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
    // A caller's view of bytes it owns is copied: they may go before this object does.
    if (!m_source.data_ptr().isMutable())
        m_source = QByteArray(bytes.constData(), bytes.size());
}

qsizetype RegFile::lineEnd(qsizetype start) const
{
    const qsizetype nl = m_source.indexOf('\n', start);
    return nl < 0 ? m_source.size() : nl + 1;
}

void RegFile::eachSection(const std::function<bool(const QStringList&)>& withValues,
                          const std::function<bool(const Section&)>& visit) const
{
    const QByteArrayView all(m_source);
    const auto lineAt = [&](qsizetype start, qsizetype end) { return all.sliced(start, end - start); };
    std::optional<Section> current;
    bool readValues = false;
    for (qsizetype pos = 0; pos < all.size();) {
        const qsizetype end = lineEnd(pos);
        const QByteArrayView line = lineAt(pos, end);
        const char first = firstAfterBlanks(line);
        if (first != '[' && first != '"' && first != '@') {
            pos = end;
            continue;
        }
        if (first == '[') {
            if (auto path = parseKeyLine(lineText(line))) {
                if (current) {
                    current->end = pos;
                    if (!visit(*current))
                        return;
                }
                readValues = withValues(*path);
                current = Section{pos, end, all.size(), std::move(*path), {}};
                pos = end;
                continue;
            }
        }
        // Only a hex value can go on to the next line, and only when this line ends in a backslash: a
        // value of a section not asked for is decoded only then.
        if (!current || (!readValues && !continues(line))) {
            pos = end;
            continue;
        }
        const auto value = parseValueName(lineText(line));
        if (!value) {
            pos = end;
            continue;
        }
        qsizetype lastLine = pos;
        qsizetype last = end;
        if (value->hex) {
            while (last < all.size() && continues(lineAt(lastLine, last))) {
                lastLine = last;
                last = lineEnd(last);
            }
        }
        if (readValues)
            current->values.append(Entry{pos, lastLine, last, value->name});
        pos = last;
    }
    if (current)
        visit(*current);
}

QList<RegFile::Section> RegFile::sectionsOf(const QStringList& path) const
{
    QList<Section> found;
    eachSection([&](const QStringList& p) { return samePath(p, path); },
                [&](const Section& s) {
                    if (samePath(s.path, path))
                        found.append(s);
                    return true;
                });
    return found;
}

QString RegFile::eol() const
{
    const qsizetype end = lineEnd(0);
    return end >= 2 && m_source[end - 2] == '\r' && m_source[end - 1] == '\n' ? QStringLiteral("\r\n")
                                                                              : QStringLiteral("\n");
}

bool RegFile::hasKey(const QStringList& path) const
{
    bool found = false;
    eachSection([](const QStringList&) { return false; },
                [&](const Section& s) {
                    found = isBelowOrSame(s.path, path);
                    return !found;
                });
    return found;
}

std::optional<reg::Value> RegFile::value(const QStringList& path, const QString& name) const
{
    std::optional<Entry> found;
    for (const Section& s : sectionsOf(path)) {
        for (const Entry& e : s.values) {
            if (compareNames(e.name, name) == 0)
                found = e;
        }
    }
    if (!found)
        return std::nullopt;
    QString joined;
    for (qsizetype pos = found->first; pos < found->end;) {
        const qsizetype end = lineEnd(pos);
        joined += lineText(QByteArrayView(m_source).sliced(pos, end - pos));
        pos = end;
    }
    const auto line = parseValueName(joined);
    return parseValueData(QStringView(joined).mid(line->dataStart));
}

QStringList RegFile::spelledLike(const QStringList& path) const
{
    // A name keeps the spelling it was first created with, so new keys below existing ones use it:
    // that of the first section below it.
    QStringList spelled = path;
    QList<bool> settled(path.size(), false);
    qsizetype open = path.size();
    eachSection([](const QStringList&) { return false; },
                [&](const Section& s) {
                    for (qsizetype level = 0; level < path.size(); ++level) {
                        if (!settled[level] && isBelowOrSame(s.path, path.mid(0, level + 1))) {
                            spelled[level] = s.path[level];
                            settled[level] = true;
                            --open;
                        }
                    }
                    return open > 0;
                });
    return spelled;
}

qsizetype RegFile::newSectionAt(const QStringList& path) const
{
    qsizetype at = m_source.size();
    eachSection([](const QStringList&) { return false; },
                [&](const Section& s) {
                    if (comparePaths(s.path, path) <= 0)
                        return true;
                    at = s.header;
                    return false;
                });
    return at;
}

void RegFile::insertSection(const QStringList& path, const std::optional<QString>& valueText, qint64 nowMs)
{
    const QString nl = eol();
    QString section = keyLine(spelledLike(path), nowMs / 1000) + nl + timeOption(nowMs) + nl;
    if (valueText)
        section += *valueText + nl;
    qsizetype at = newSectionAt(path);
    if (at < m_source.size()) {
        section += nl; // the blank line before the next section
    } else {
        if (!m_source.endsWith('\n'))
            m_source += nl.toUtf8();
        at = m_source.size();
        section.prepend(nl);
    }
    m_source.insert(at, section.toUtf8());
}

void RegFile::touch(qsizetype header, qint64 nowMs)
{
    const QByteArray nl = eol().toUtf8();
    const qsizetype headerEnd = lineEnd(header);
    // The #time line first: it lies after the key line, whose length changes.
    for (qsizetype pos = headerEnd; pos < m_source.size();) {
        const qsizetype end = lineEnd(pos);
        const QByteArrayView line = QByteArrayView(m_source).sliced(pos, end - pos);
        if (firstAfterBlanks(line) != '#')
            break;
        const QString text = lineText(line);
        if (trimmedStart(text).startsWith(QLatin1String("#time="))) {
            m_source.replace(pos, end - pos, timeOption(nowMs).toUtf8() + nl);
            break;
        }
        pos = end;
    }
    // The key line keeps its own bytes up to the bracket: decoding and encoding it again would turn
    // a byte that is no UTF-8 into U+FFFD, and so rename the key for wineserver.
    const qsizetype close = QByteArrayView(m_source).sliced(header, headerEnd - header).lastIndexOf(']');
    m_source.replace(header + close + 1, headerEnd - header - close - 1,
                     ' ' + QByteArray::number(nowMs / 1000) + nl);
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
    const QByteArray lines = (valueLines(name, value, nl) + nl).toUtf8();

    const QList<Section> sections = sectionsOf(path);
    if (sections.isEmpty()) {
        insertSection(path, valueLines(name, value, nl), nowMs);
        return true;
    }
    std::optional<Entry> found;
    qsizetype foundIn = -1;
    for (const Section& s : sections) {
        for (const Entry& e : s.values) {
            if (compareNames(e.name, name) == 0) {
                found = e;
                foundIn = s.header;
            }
        }
    }
    if (found) {
        if (this->value(path, name) == value)
            return false;
        m_source.replace(found->first, found->end - found->first, lines);
        touch(foundIn, nowMs);
        return true;
    }
    // Values are kept in name order; the new line goes after the last one before it.
    const Section& section = sections.last();
    qsizetype at = section.body;
    while (at < section.end && firstAfterBlanks(QByteArrayView(m_source).sliced(at, lineEnd(at) - at)) == '#')
        at = lineEnd(at);
    for (const Entry& e : section.values) {
        if (compareNames(e.name, name) < 0)
            at = e.end;
    }
    // A value whose last line still ends in a backslash (hex data cut off at the end of the file) would
    // take the line after it as more of its data, as wineserver does: the new line goes before it.
    for (const Entry& e : section.values) {
        if (e.end == at && continues(QByteArrayView(m_source).sliced(e.lastLine, e.end - e.lastLine)))
            at = e.first;
    }
    if (at > 0 && m_source[at - 1] != '\n') {
        m_source.insert(at, nl.toUtf8());
        at += nl.size();
    }
    m_source.insert(at, lines);
    touch(section.header, nowMs);
    return true;
}

} // namespace brindock::winereg
