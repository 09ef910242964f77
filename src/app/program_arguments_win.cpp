#include "app/program_arguments.h"

#include <QFileInfo>
#include <windows.h>
// shellapi.h needs what windows.h defines.
#include <iterator>
#include <shellapi.h>

namespace brindock
{

QStringList programArguments(int, char**)
{
    QStringList arguments;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.append(QString::fromWCharArray(wide[i]));
    ::LocalFree(wide);
    return arguments;
}

QString programName(int, char**)
{
    // The file that runs, whatever the command line called it (brindock-cli, brindock-cli.exe).
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    const QString name = length > 0 && length < std::size(path)
                             ? QFileInfo(QString::fromWCharArray(path, int(length))).fileName()
                             : QString();
    return name.isEmpty() ? QStringLiteral("brindock.exe") : name;
}

} // namespace brindock
