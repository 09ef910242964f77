#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace brindock::winereg
{

// The set-up every Wine process of this program shares: this program's environment with WINEPREFIX
// naming the prefix, and no standard stream tied to this program. Wine's background processes keep
// the streams of the process that started them for as long as they live: tied to this program's
// output (or a pipe reading it) they would hold it long after the process has ended.
void setUpWineProcess(QProcess& process, const QString& prefix, const QProcessEnvironment& extra = {});

} // namespace brindock::winereg
