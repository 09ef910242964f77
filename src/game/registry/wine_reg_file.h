#pragma once

#include "game/registry/registry_value.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <functional>
#include <optional>

namespace brindock::winereg
{

// A Wine registry file (user.reg) held as its bytes, and nothing more: each look-up walks the lines
// again, keeping only what it needs, so that a file of many MB costs about its own size in memory.
// Edits touch only the lines of the value or key they change (and that key's time stamp), so the
// first line, the #arch line, comments, other keys and their order stay exactly as they were.
class RegFile
{
public:
    // None when wineserver would refuse the file (its first line is not the version line).
    static std::optional<RegFile> parse(const QByteArray& bytes);

    QByteArray bytes() const { return m_source; }

    // A key exists when it has a section, or when a section lies below it.
    bool hasKey(const QStringList& path) const;
    // The value as wineserver would load it: the last line of that name in any section of the key.
    std::optional<reg::Value> value(const QStringList& path, const QString& name) const;

    // Adds a section for a missing key; true when the file changed.
    bool createKey(const QStringList& path, qint64 nowMs);
    // Replaces or adds the value; true when the file changed (an equal value changes nothing).
    bool setValue(const QStringList& path, const QString& name, const reg::Value& value, qint64 nowMs);

private:
    // Byte offsets into m_source; `end` is one past the last line's line end.
    struct Entry {
        qsizetype first = 0, lastLine = 0, end = 0;
        QString name;
    };
    struct Section {
        qsizetype header = 0, body = 0, end = 0; // the header line, the line after it, the section's end
        QStringList path;
        QList<Entry> values; // only for the sections the walk was asked to read the values of
    };

    explicit RegFile(const QByteArray& bytes);
    // Walks the sections in file order; `visit` returns false to stop. Values are read only for the
    // sections that `withValues` accepts.
    void eachSection(const std::function<bool(const QStringList&)>& withValues,
                     const std::function<bool(const Section&)>& visit) const;
    // The sections of exactly this key, with their values.
    QList<Section> sectionsOf(const QStringList& path) const;
    qsizetype lineEnd(qsizetype start) const;
    QString eol() const;
    QStringList spelledLike(const QStringList& path) const;
    qsizetype newSectionAt(const QStringList& path) const;
    void insertSection(const QStringList& path, const std::optional<QString>& valueText, qint64 nowMs);
    void touch(qsizetype header, qint64 nowMs);

    QByteArray m_source;
};

// Why wineserver would refuse the file, in words for the player ("the file is empty"); empty when it
// would load it. Tells the cases a player can mend apart: an empty file, a byte order mark, line ends
// of CR alone, any other first line.
QString refusalReason(const QByteArray& bytes);

} // namespace brindock::winereg
