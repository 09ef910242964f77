#pragma once

#include <QFile>
#include <QMap>
#include <QString>

// The launch probe's report: one key=value line each (cwd, module, cmdline). Empty when the probe has
// not written it.
inline QMap<QString, QString> readReport(const QString& path)
{
    QMap<QString, QString> report;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return report;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.contains('='))
            report.insert(text.section('=', 0, 0), text.section('=', 1));
    }
    return report;
}
