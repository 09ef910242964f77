/*
 * Decodes argv as local 8-bit text, for the arguments and for the program's own name.
 */
#include "app/program_arguments.h"

#include <QFileInfo>

namespace brindock
{

QStringList programArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

QString programName(int argc, char** argv)
{
    // "/opt/bin/foo" gives "foo"; a missing or empty argv[0] gives the fallback.
    const QString name = argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() : QString();
    return name.isEmpty() ? QStringLiteral("brindock") : name;
}

} // namespace brindock
