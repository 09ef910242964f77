#pragma once

#include "game/registry_value.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <optional>

namespace brindock::winereg
{

// A Wine registry file (user.reg) held as its lines, byte for byte. Edits touch only the lines of the
// value or key they change (and that key's time stamp), so the first line, the #arch line, comments,
// other keys and their order stay exactly as they were.
class RegFile
{
public:
    // None when wineserver would refuse the file (its first line is not the version line).
    static std::optional<RegFile> parse(const QByteArray& bytes);

    QByteArray bytes() const;

    // A key exists when it has a section, or when a section lies below it.
    bool hasKey(const QStringList& path) const;
    // The value as wineserver would load it: the last line of that name in any section of the key.
    std::optional<reg::Value> value(const QStringList& path, const QString& name) const;

    // Adds a section for a missing key; true when the file changed.
    bool createKey(const QStringList& path, qint64 nowMs);
    // Replaces or adds the value; true when the file changed (an equal value changes nothing).
    bool setValue(const QStringList& path, const QString& name, const reg::Value& value, qint64 nowMs);

private:
    struct Entry {
        qsizetype first = 0, last = 0; // line range
        QString name;
    };
    struct Section {
        qsizetype header = 0, end = 0; // header line, one past the section's last line
        QStringList path;
        QList<Entry> values;
    };

    explicit RegFile(const QByteArray& bytes);
    void index();
    QString eol() const;
    QStringList spelledLike(const QStringList& path) const;
    qsizetype newSectionAt(const QStringList& path) const;
    void insertSection(const QStringList& path, const std::optional<QString>& valueText, qint64 nowMs);
    void touch(const Section& section, qint64 nowMs);
    // Inserts text of one or more lines (joined by the file's line end) before line `at`.
    void insertLines(qsizetype at, const QString& text);

    QByteArray m_source;       // the bytes parsed, never changed
    QList<QByteArray> m_lines; // each with its own line end
    QList<Section> m_sections;
};

// Why wineserver would refuse the file, in words for the player ("the file is empty"); empty when it
// would load it. Tells the cases a player can mend apart: an empty file, a byte order mark, line ends
// of CR alone, any other first line.
QString refusalReason(const QByteArray& bytes);

} // namespace brindock::winereg
