#include "game/registry/wine_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace brindock
{
namespace
{

bool isSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// The parts after the drive, with "." dropped and ".." taking away the part before it, the way
// Windows makes a path whole before the file system sees it.
QStringList normalisedParts(const QString& rest)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !isSeparator(rest[i]))
            continue;
        const QString part = rest.mid(start, i - start);
        start = i + 1;
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return parts;
}

// The entry of `folder` that is `name`, spelt as given or else in any case.
std::optional<QString> findEntry(const QString& folder, const QString& name)
{
    const QString exact = folder + QLatin1Char('/') + name;
    if (QFileInfo::exists(exact) || QFileInfo(exact).isSymLink())
        return exact;
    const QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return folder + QLatin1Char('/') + entry;
    }
    return std::nullopt;
}

} // namespace

bool isWindowsDrivePath(const QString& path)
{
    return path.size() >= 3 && path[0].isLetter() && path[0].unicode() < 128 && path[1] == QLatin1Char(':') &&
           isSeparator(path[2]);
}

std::optional<QString> unixPathForWindowsPath(const QString& windowsPath, const QString& winePrefix)
{
    if (!isWindowsDrivePath(windowsPath) || winePrefix.isEmpty())
        return std::nullopt;
    QString current =
        QDir(winePrefix)
            .filePath(QStringLiteral("dosdevices/") + windowsPath[0].toLower() + QLatin1Char(':'));
    if (!QFileInfo(current).isDir())
        return std::nullopt;
    for (const QString& part : normalisedParts(windowsPath.mid(3))) {
        const auto next = findEntry(current, part);
        if (!next)
            return std::nullopt;
        current = *next;
    }
    return current;
}

} // namespace brindock
