#pragma once

#include <QNetworkInterface>
#include <QProcess>
#include <QStringList>

// Routes for parts of 127.0.0.0/8 that make sends and connections there fail the way a real network
// fails (unreachable, prohibited, no route). They go into the local routing table of the test's own
// network namespace, and only when that namespace is private: one with nothing but loopback.
class PrivateRoutes
{
public:
    PrivateRoutes() = default;
    PrivateRoutes(const PrivateRoutes&) = delete;
    PrivateRoutes& operator=(const PrivateRoutes&) = delete;
    ~PrivateRoutes()
    {
        for (const QStringList& route : m_added)
            ip(QStringList{"route", "del"} + route);
    }

    static bool namespaceIsPrivate()
    {
        const auto interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface& i : interfaces) {
            if (!(i.flags() & QNetworkInterface::IsLoopBack))
                return false;
        }
        return !interfaces.isEmpty();
    }

    // type: unreachable, prohibit, blackhole or throw; prefix such as 127.0.9.0/24.
    bool add(const QString& type, const QString& prefix)
    {
        if (!namespaceIsPrivate())
            return false;
        const QStringList route{type, prefix, "table", "local"};
        if (!ip(QStringList{"route", "replace"} + route))
            return false;
        m_added.append(route);
        return true;
    }

private:
    static bool ip(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("ip"), arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    QList<QStringList> m_added;
};
