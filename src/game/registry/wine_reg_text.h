#pragma once

// The text forms of Wine's registry files: string escapes, key paths and value lines, written the way
// wineserver writes them and read as leniently as it reads them.

#include "game/registry/registry_value.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace brindock::winereg
{

// Escapes text as wineserver does: backslash and the characters in `special` get a backslash, control
// characters a C or octal escape, everything above 127 a \x escape of its UTF-16 unit.
QString escape(const QString& text, QStringView special);

struct Unescaped {
    QString text;
    qsizetype end = 0; // index just past the closing character
};
// Reads escaped text from `from` up to the first unescaped `close`; none when it is missing.
std::optional<Unescaped> unescape(QStringView line, qsizetype from, QChar close);

// "[a\\b] ..." -> {"a", "b"}; none when the line is no key line.
std::optional<QStringList> parseKeyLine(QStringView line);
QString keyLine(const QStringList& path, qint64 unixSeconds);
QString timeOption(qint64 unixMilliseconds);

struct ValueLine {
    QString name; // empty for the default value "@"
    bool hex = false;
    qsizetype dataStart = 0; // index of the data after '=' and its spaces
};
// The name part of a value line ("name"=... or @=...); none when the line is no value line.
std::optional<ValueLine> parseValueName(QStringView line);
// The value from the data part of a value line, its continuation lines joined. A malformed one is
// what wineserver makes of it: an empty REG_NONE.
reg::Value parseValueData(QStringView data);
// The value line(s) as wineserver writes them, joined by `eol`, without a final line end.
QString valueLines(const QString& name, const reg::Value& value, const QString& eol);

// Wine's order of names: case-insensitive, a prefix before the longer name.
int compareNames(QStringView a, QStringView b);
int comparePaths(const QStringList& a, const QStringList& b);

} // namespace brindock::winereg
