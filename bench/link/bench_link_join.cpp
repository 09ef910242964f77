// The link between two built programs in the NAT lab (tests/link/nat_lab.sh), each beside its game
// (lan-peer): the time from a joiner's start to the host's game in the joiner's LAN list, over
// several starts against one host, direct and through the host's TURN relay; then the CPU seconds
// per GiB of a download through the link (both programs) beside the address path (the joiner's
// program relaying TCP to the host's game by its address) in the same run. Run by
// bench/link/join_time.sh.

#include "nat_lab_programs.h"
#include "peer_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace
{

const QString kLanPeer = QStringLiteral(LAN_PEER_PATH);
const QString kBrindock = QStringLiteral(BRINDOCK_PATH);
const QString kGameName = QStringLiteral("Linked Game");

using namespace natlab;

bool kinds(const QString& kind)
{
    return lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("a"), kind}) &&
           lab({QStringLiteral("kind"), env("LAB_PREFIX"), QStringLiteral("b"), kind});
}

// CPU seconds a process has used so far, user and system (the QProcess's id is the program's: see
// natlab::startIn).
double cpuSeconds(const QProcess& process)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // After the command's name in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void quit(BrindockProcess& program)
{
    program.send("quit");
    if (!program.waitForExit(15000))
        program.process.kill();
}

struct HostSide {
    explicit HostSide(const QElapsedTimer& clock) : game(clock), program(clock) {}

    PeerProcess game;
    BrindockProcess program;
    QString code;

    // The host's game, and host mode beside it (with a relay when given), until the link waits.
    bool start(const QStringList& gameArguments, const QStringList& extra = {})
    {
        if (!startIn(game, QStringLiteral("a-host"), kLanPeer,
                     QStringList{QStringLiteral("remote-host"), QStringLiteral("--bind"),
                                 QStringLiteral("0.0.0.0:6112"), QStringLiteral("--name"), kGameName} +
                         gameArguments) ||
            !game.waitForEvents(QStringLiteral("ready"), 1))
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("BRINDOCK_TURN_PASSWORD"), env("LAB_TURN_PASSWORD"));
        program.process.setProcessEnvironment(environment);
        if (!startIn(program, QStringLiteral("a-host"), kBrindock,
                     QStringList{QStringLiteral("--headless"), QStringLiteral("--host"),
                                 QStringLiteral("--wine-prefix"),
                                 QStringLiteral("/nonexistent/brindock-host")} +
                         servers() + extra))
            return false;
        const QString prefix = QStringLiteral("code: ");
        if (!program.waitForLine([&](const QString& l) { return l.startsWith(prefix); }, 10000))
            return false;
        for (const QString& line : program.lines)
            if (line.startsWith(prefix))
                code = line.mid(prefix.size());
        return program.waitForLine(
            [](const QString& l) { return l.startsWith(QLatin1String("The link waits")); }, 15000);
    }
    ~HostSide()
    {
        if (program.process.state() != QProcess::NotRunning)
            quit(program);
    }
};

struct JoinerSide {
    explicit JoinerSide(const QElapsedTimer& clock) : game(clock), program(clock) {}

    PeerProcess game;
    BrindockProcess program;

    bool startGame(const QStringList& arguments)
    {
        return startIn(game, QStringLiteral("b-host"), kLanPeer,
                       QStringList{QStringLiteral("local-game")} + arguments) &&
               game.waitForEvents(QStringLiteral("ready"), 1);
    }
    bool startProgram(const QString& server)
    {
        return startIn(program, QStringLiteral("b-host"), kBrindock,
                       QStringList{QStringLiteral("--headless"), QStringLiteral("--server"), server,
                                   QStringLiteral("--wine-prefix"),
                                   QStringLiteral("/nonexistent/brindock-joiner")} +
                           servers());
    }
    QString pathLine()
    {
        const QHash<QString, QString> fields = program.status();
        return fields.value(QStringLiteral("path"));
    }
    ~JoinerSide()
    {
        if (program.process.state() != QProcess::NotRunning)
            quit(program);
    }
};

void printTimes(const char* name, std::vector<qint64> times, int runs)
{
    std::sort(times.begin(), times.end());
    std::printf("%-9s median %5lld ms   min %5lld   max %5lld   (%zu of %d starts listed within 10 s)\n",
                name, static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.front()),
                static_cast<long long>(times.back()), times.size(), runs);
}

// Starts of a joiner against one host, each timed from the joiner's start to the host's game in
// its game's list; the path each took must be the one named.
bool joinTimes(const char* name, const QString& kind, const QStringList& hostExtra, const QString& wantedPath,
               int runs)
{
    if (!kinds(kind))
        return false;
    QElapsedTimer clock;
    clock.start();
    HostSide host(clock);
    if (!host.start({}, hostExtra)) {
        std::printf("%-9s not measured: host mode did not start its link:\n  %s\n", name,
                    qPrintable(host.program.lines.join(QStringLiteral("\n  "))));
        return false;
    }
    std::vector<qint64> times;
    std::vector<qint64> linkedTimes; // to the joiner's "Linked to the host" line
    QString why;
    for (int run = 0; run < runs; ++run) {
        JoinerSide joiner(clock);
        if (!joiner.startGame({}))
            return false;
        const qint64 started = clock.elapsed();
        if (!joiner.startProgram(host.code.toLower()))
            return false;
        const bool listed = joiner.game.waitForEvents(QStringLiteral("gameinfo"), 1, 10000);
        const qint64 at = clock.elapsed();
        const QString path = joiner.pathLine();
        if (run == 0) {
            // Where the time of a start goes: the joiner's console lines, timed from its start.
            for (qsizetype i = 0; i < joiner.program.lines.size() && joiner.program.lineTimesMs[i] <= at; ++i)
                std::printf("          %6lld ms  %s\n",
                            static_cast<long long>(joiner.program.lineTimesMs[i] - started),
                            qPrintable(joiner.program.lines[i].left(110)));
        }
        if (listed && path.startsWith(wantedPath)) {
            times.push_back(at - started);
            for (qsizetype i = 0; i < joiner.program.lines.size(); ++i)
                if (joiner.program.lines[i].startsWith(QLatin1String("Linked to the host"))) {
                    linkedTimes.push_back(joiner.program.lineTimesMs[i] - started);
                    break;
                }
        } else {
            why = listed ? QStringLiteral("listed, but the path was: ") + path
                         : QStringLiteral("not listed within 10 s; path: ") + path;
        }
        quit(joiner.program);
    }
    if (times.empty()) {
        std::printf("%-9s not measured: %s\n", name, qPrintable(why));
        for (const QString& line : host.program.lines)
            if (line.contains(QLatin1String("relay"), Qt::CaseInsensitive))
                std::printf("          host: %s\n", qPrintable(line));
        return true;
    }
    printTimes(name, times, runs);
    if (!linkedTimes.empty()) {
        std::sort(linkedTimes.begin(), linkedTimes.end());
        std::printf("          of which the link up (the joiner's \"Linked to the host\"): median %lld ms\n",
                    static_cast<long long>(linkedTimes[linkedTimes.size() / 2]));
    }
    if (!why.isEmpty())
        std::printf("          one start failed: %s\n", qPrintable(why));
    return true;
}

struct Download {
    double seconds = 0;
    double hostCpu = 0;   // the host's program (the link only)
    double joinerCpu = 0; // the joiner's program
    bool intact = false;
};

// The host's game sends `bytes` to the joiner's game (which joins by itself once the game is
// listed), through the link by code or, with `byAddress`, through the joiner's program alone
// relaying TCP to the host's game at its address.
Download download(qint64 bytes, bool byAddress)
{
    QElapsedTimer clock;
    clock.start();
    Download result;
    const QString size = QString::number(bytes);
    HostSide host(clock);
    if (byAddress) {
        if (!startIn(host.game, QStringLiteral("a-host"), kLanPeer,
                     QStringList{QStringLiteral("remote-host"), QStringLiteral("--bind"),
                                 QStringLiteral("0.0.0.0:6112"), QStringLiteral("--name"), kGameName,
                                 QStringLiteral("--tcp"), QStringLiteral("bulk"),
                                 QStringLiteral("--bulk-bytes"), size, QStringLiteral("--bulk-expect"),
                                 QStringLiteral("1024")}) ||
            !host.game.waitForEvents(QStringLiteral("ready"), 1))
            return result;
    } else if (!host.start({QStringLiteral("--tcp"), QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"),
                            size, QStringLiteral("--bulk-expect"), QStringLiteral("1024")})) {
        return result;
    }
    JoinerSide joiner(clock);
    if (!joiner.startGame({QStringLiteral("--join"), QStringLiteral("bulk"), QStringLiteral("--bulk-bytes"),
                           QStringLiteral("1024"), QStringLiteral("--bulk-expect"), size}))
        return result;
    // The host's machine is on the lab's internet: side a's public address.
    if (!joiner.startProgram(byAddress ? QStringLiteral("44.100.0.21") : host.code.toLower()))
        return result;
    if (!joiner.game.waitForEvents(QStringLiteral("gameinfo"), 1, 15000))
        return result;
    const double hostAtStart = byAddress ? 0 : cpuSeconds(host.program.process);
    const double joinerAtStart = cpuSeconds(joiner.program.process);
    const qint64 startedMs = clock.elapsed();
    if (!joiner.game.waitForEvents(QStringLiteral("bulk-done"), 1, 600000))
        return result;
    result.seconds = static_cast<double>(clock.elapsed() - startedMs) / 1000;
    result.hostCpu = byAddress ? 0 : cpuSeconds(host.program.process) - hostAtStart;
    result.joinerCpu = cpuSeconds(joiner.program.process) - joinerAtStart;
    result.intact = bulkIntact(joiner.game, bytes);
    return result;
}

void printDownload(const char* name, qint64 bytes, const Download& d)
{
    const double gib = static_cast<double>(bytes) / (1 << 30);
    if (d.seconds <= 0) {
        std::printf("%-9s not measured: the download did not finish\n", name);
        return;
    }
    std::printf(
        "%-9s %7.1f MiB/s   CPU s per GiB: joiner's program %5.2f, host's program %5.2f, both %5.2f%s\n",
        name, static_cast<double>(bytes) / (1 << 20) / d.seconds, d.joinerCpu / gib, d.hostCpu / gib,
        (d.joinerCpu + d.hostCpu) / gib, d.intact ? "" : "   (NOT INTACT)");
}

void printLoad()
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 9;
    qint64 mebibytes = 256;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--runs"))
            runs = arguments[i + 1].toInt();
        else if (arguments[i] == QLatin1String("--size"))
            mebibytes = arguments[i + 1].toLongLong();
    }
    if (!lab({QStringLiteral("broker"), env("LAB_PREFIX")}) ||
        !lab({QStringLiteral("turn"), env("LAB_PREFIX")}))
        return 1;
    printLoad();
    std::printf("From a joiner's start to the host's game in its LAN list, %d starts against one host:\n",
                runs);
    const QStringList relay{QStringLiteral("--turn"), env("LAB_TURN_USER") + QLatin1Char('@') +
                                                          env("LAB_NET") + QStringLiteral(":3478")};
    if (!joinTimes("direct", QStringLiteral("public"), {}, QStringLiteral("direct"), runs) ||
        !joinTimes("punched", QStringLiteral("port-restricted"), {}, QStringLiteral("direct"), runs) ||
        !joinTimes("relayed", QStringLiteral("symmetric"), relay, QStringLiteral("relayed"), runs))
        return 1;
    printLoad();
    if (!kinds(QStringLiteral("public")))
        return 1;
    const qint64 bytes = mebibytes << 20;
    std::printf("A %lld MiB download from the host's game to the joiner's, both machines public:\n",
                static_cast<long long>(mebibytes));
    printDownload("address", bytes, download(bytes, true));
    printDownload("link", bytes, download(bytes, false));
    printLoad();
    return 0;
}
