#pragma once

// Running programs in the NAT lab (tests/link/nat_lab.sh) from a program that the lab's `with` runs:
// the lab script itself, a program in a role's namespace, and the lab's meeting point and STUN
// server as the built program's options.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace natlab
{

inline QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

// Runs the lab script (LAB_SCRIPT) with the arguments; false, with its error output, when it fails.
inline bool lab(const QStringList& arguments)
{
    QProcess process;
    process.start(env("LAB_SCRIPT"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "nat_lab.sh %s failed: %s\n", qPrintable(arguments.join(QLatin1Char(' '))),
                     process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Starts a program in the role's namespace (a-host, b-host, ...). `ip netns exec` becomes the
// program, so the process's id is the program's.
template <typename Process>
bool startIn(Process& process, const QString& role, const QString& program, const QStringList& arguments)
{
    return process.start(QStringLiteral("ip"),
                         QStringList{QStringLiteral("netns"), QStringLiteral("exec"),
                                     env("LAB_PREFIX") + QLatin1Char('-') + role, program} +
                             arguments);
}

// The lab's mosquitto and coturn (STUN) as brindock's --meet and --stun.
inline QStringList servers()
{
    const QString net = env("LAB_NET");
    return {QStringLiteral("--meet"), net + QStringLiteral(":1883"), QStringLiteral("--stun"),
            net + QStringLiteral(":3478")};
}

} // namespace natlab
