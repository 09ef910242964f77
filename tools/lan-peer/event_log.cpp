/*
 * Builds an event line in memory and writes it to stdout in one call; values go out unescaped, so
 * free text has to pass through textValue() first.
 */
#include "event_log.h"

#include <QByteArray>
#include <chrono>
#include <cstdio>

namespace lanpeer
{

void emitEvent(const QString& name, const Fields& fields)
{
    QByteArray line = "event=" + name.toUtf8();
    for (const auto& [key, value] : fields)
        line += ' ' + key.toUtf8() + '=' + value.toUtf8();
    // The steady clock never runs backwards, so time differences survive a system clock change.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    line += " mono-us=" +
            QByteArray::number(qint64(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString textValue(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

} // namespace lanpeer
