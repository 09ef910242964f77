#pragma once

// What the router lab tests share: the lab script's commands for this run's lab (its prefix and
// addresses come in the environment, see tests/host/router_lab.sh), the router's ruleset, and a
// session with its console lines kept.

#include "host/host_session.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

namespace lab
{

inline QString env(const char* name)
{
    return qEnvironmentVariable(name);
}

inline QString prefix()
{
    return env("LAB_PREFIX");
}

// Runs the lab script; its output, or a failed check when it fails.
inline QString run(const QStringList& arguments)
{
    QProcess process;
    process.start(env("LAB_SCRIPT"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        QTest::qFail(qPrintable(QStringLiteral("router_lab.sh %1 failed: %2")
                                    .arg(arguments.join(QLatin1Char(' ')),
                                         QString::fromLocal8Bit(process.readAllStandardError()))),
                     __FILE__, __LINE__);
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

inline void startDaemon(const QStringList& options)
{
    run(QStringList{"daemon", prefix()} + options);
}

inline void killDaemon()
{
    run({"kill-daemon", prefix()});
}

inline void clearRules()
{
    run({"clear-rules", prefix()});
}

inline void startStun()
{
    run({"stun", prefix()});
}

inline void stopStun()
{
    run({"stop", prefix(), "turnserver"});
}

// The rules in miniupnpd's three chains, one a line ("prerouting_miniupnpd: iif ... dnat ip to ...").
inline QStringList rules()
{
    return run({"rules", prefix()}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// UDP and TCP 6112 are forwarded to address:6112 (miniupnpd writes the protocol as its raw byte).
inline bool hasGameMappings(const QString& address)
{
    const QStringList all = rules();
    const auto has = [&](const char* protocolByte) {
        const QString rule =
            QStringLiteral("prerouting_miniupnpd: iif \"wan0\" @nh,72,8 %1 th dport 6112 dnat ip to %2:6112")
                .arg(QLatin1String(protocolByte), address);
        return all.contains(rule);
    };
    return has("0x11") && has("0x6");
}

// A session for this lab's STUN server, its lines kept.
struct Session {
    explicit Session(brindock::host::HostSettings settings = defaults()) : session(std::move(settings))
    {
        QObject::connect(&session, &brindock::host::HostSession::lineAdded, &session,
                         [this](const QString& line) {
                             lines.append(line);
                             qInfo("%s", qPrintable(line));
                         });
    }

    static brindock::host::HostSettings defaults()
    {
        brindock::host::HostSettings settings;
        settings.stunHost = env("LAB_NET");
        settings.stunPort = 3478;
        return settings;
    }

    // The same, with the gateway played at `address` (a test's own responder on the host's machine).
    static brindock::host::HostSettings withGateway(const QString& address)
    {
        brindock::host::HostSettings settings = defaults();
        settings.gatewayOverride = address;
        return settings;
    }

    bool waitForVerdict(int milliseconds = 6000)
    {
        return QTest::qWaitFor(
            [this] { return session.status().verdict != brindock::host::Verdict::Pending; }, milliseconds);
    }

    void stopAndWait()
    {
        const qsizetype before = stoppedSpy.count();
        session.stop();
        QVERIFY(QTest::qWaitFor([&] { return stoppedSpy.count() > before; }, 5000));
    }

    int count(const QString& part) const
    {
        int n = 0;
        for (const QString& line : lines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }

    QStringList lines; // before the session: its last lines come from its destructor
    brindock::host::HostSession session;
    QSignalSpy stoppedSpy{&session, &brindock::host::HostSession::stopped};
};

} // namespace lab

Q_DECLARE_METATYPE(brindock::host::RouterProtocol)
