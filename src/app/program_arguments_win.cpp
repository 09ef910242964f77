#include "app/program_arguments.h"

#include <windows.h>
// shellapi.h needs what windows.h defines.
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

} // namespace brindock
