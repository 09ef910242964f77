/*
 * Prepares a QProcess that has yet to be started, since its environment and stream settings take
 * effect at the start.
 */
#include "game/registry/wine_process.h"

namespace brindock::winereg
{

void setUpWineProcess(QProcess& process, const QString& prefix, const QProcessEnvironment& extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEPREFIX"), prefix);
    // Inserted last, so an entry of extra replaces one of the same name, WINEPREFIX included.
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

} // namespace brindock::winereg
