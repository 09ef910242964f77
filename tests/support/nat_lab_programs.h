#pragma once

// Running programs in the NAT lab (tests/link/nat_lab.sh) from a program that the lab's `with` runs:
// the lab script itself, a program in a role's namespace, and the lab's meeting point and STUN
// server as the built program's options.

#include "peer_process.h"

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

// The host's side on side a's machine: its game (the LAN peer's remote-host, named "Linked Game",
// with gameOptions) until it is ready, then its Brindock in host mode (with the lab's servers and
// hostArguments). Returns the code the host's console gives; empty when a program did not start or
// no code came within 10 s.
inline QString startHostSide(PeerProcess& game, BrindockProcess& host, const QString& lanPeer,
                             const QString& brindock, const QStringList& gameOptions,
                             const QStringList& hostArguments)
{
    if (!startIn(game, QStringLiteral("a-host"), lanPeer,
                 QStringList{QStringLiteral("remote-host"), QStringLiteral("--bind"),
                             QStringLiteral("0.0.0.0:6112"), QStringLiteral("--name"),
                             QStringLiteral("Linked Game")} +
                     gameOptions) ||
        !game.waitForEvents(QStringLiteral("ready"), 1) ||
        !startIn(host, QStringLiteral("a-host"), brindock,
                 QStringList{QStringLiteral("--headless"), QStringLiteral("--host"),
                             QStringLiteral("--wine-prefix"), QStringLiteral("/nonexistent/brindock-host")} +
                     servers() + hostArguments))
        return {};
    const QString prefix = QStringLiteral("code: ");
    if (!host.waitForLine([&](const QString& l) { return l.startsWith(prefix); }, 10000))
        return {};
    for (const QString& line : host.lines)
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

} // namespace natlab
