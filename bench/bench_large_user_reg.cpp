// How long the start steps (game path, player name, network port) and the end step take on a large
// user.reg, and how much memory they need: a prefix with many programs installed holds tens of MB.
//
//   bench/large_user_reg.sh [MB] [runs]
//
// Writes a user.reg of about MB megabytes (default 50: the fresh Wine 8 file, the game's keys and
// many keys of other programs) into a scratch prefix, with no wineserver running, so the file is
// edited. Prints the median time of the steps and the peak resident memory while they ran.

#include "mainwin/error_boxes.h"
#include "mainwin/lccore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace
{

QByteArray userReg(qint64 megabytes, int& keys)
{
    QFile fresh(QStringLiteral(BRINDOCK_SOURCE_DIR "/tests/game/registry/data/wine8-fresh-user.reg"));
    if (!fresh.open(QIODevice::ReadOnly))
        qFatal("fixture missing");
    QByteArray out = fresh.readAll();
    out += "\n[Software\\\\Blizzard Entertainment\\\\Warcraft III] 1797805000\n#time=1dd90d14b792e30\n"
           "\"ProgramX\"=\"C:\\\\Program Files\\\\Warcraft III\\\\Frozen Throne.exe\"\n"
           "\n[Software\\\\Blizzard Entertainment\\\\Warcraft III\\\\Gameplay] 1797805000\n"
           "#time=1dd90d14b792e30\n\"netgameport\"=dword:000017e0\n"
           "\n[Software\\\\Blizzard Entertainment\\\\Warcraft III\\\\String] 1797805000\n"
           "#time=1dd90d14b792e30\n\"userlocal\"=\"Arthas\"\n";
    QByteArray blob = "hex:";
    for (int i = 0; i < 96; ++i)
        blob += QByteArray::number(i % 256, 16).rightJustified(2, '0') + (i % 24 == 23 ? ",\\\n  " : ",");
    blob += "ff";
    // Most keys of a crowded prefix are small (one value); one in 16 here holds more.
    for (int n = 0; out.size() < megabytes * 1024 * 1024; ++n) {
        const QByteArray id = QByteArray::number(n).rightJustified(8, '0');
        out += "\n[Software\\\\Classes\\\\CLSID\\\\{" + id + "-0000-4000-8000-00000000abcd}] 1797805000\n" +
               "#time=1dd90d14b792e30\n@=\"Component " + id + "\"\n";
        if (n % 16 == 0)
            out += "\"Data\"=" + blob + "\n\"ThreadingModel\"=\"Apartment\"\n\"Version\"=dword:0000000" +
                   QByteArray::number(n % 10) + "\n";
        ++keys;
    }
    return out;
}

qint64 statusKiB(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The peak resident memory counts from now on.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    brindock::installErrorBoxes(); // as the program reports errors
    const qint64 megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    int keys = 0;
    QTemporaryDir dir;
    const QString prefix = dir.filePath(QStringLiteral("pfx"));
    QDir().mkpath(prefix);
    {
        QFile f(prefix + QStringLiteral("/user.reg"));
        if (!f.open(QIODevice::WriteOnly) || f.write(userReg(megabytes, keys)) < 0)
            qFatal("cannot write user.reg");
    }
    brindock::AppOptions options;
    options.headless = true;
    options.winePrefix = prefix;
    options.wineCommand = QStringLiteral("wine");

    QThread::msleep(1100); // as at a real start: the file was written well before
    const qint64 before = statusKiB("VmRSS:");
    resetPeak();
    QElapsedTimer clock;
    clock.start();
    TForm1 form(options); // its creation runs the start steps
    const double created = clock.nsecsElapsed() / 1e6;
    const qint64 createdPeak = statusKiB("VmHWM:");
    qint64 residentAfter = statusKiB("VmRSS:");

    QList<double> start, path, end;
    qint64 peak = 0;
    for (int i = 0; i < runs; ++i) {
        form.wc3path->clear();
        form.wc3name->blockSignals(true);
        form.wc3name->clear();
        form.wc3name->blockSignals(false);
        resetPeak();
        clock.restart();
        form.FormDestroy();
        end << clock.nsecsElapsed() / 1e6;
        // A start comes long after the last end; a file changed within the last second is read
        // once more for each value, since its time stamp may not show a change made meanwhile.
        QThread::msleep(1100);
        clock.restart();
        form.stepGamePath();
        path << clock.nsecsElapsed() / 1e6;
        form.stepPlayerName();
        form.stepNetPortStart();
        start << clock.nsecsElapsed() / 1e6;
        peak = std::max(peak, statusKiB("VmHWM:"));
        residentAfter = std::max(residentAfter, statusKiB("VmRSS:"));
    }
    if (form.wc3name->text() != QStringLiteral("Arthas"))
        qFatal("the steps did not read the name");
    const double fileMiB = QFileInfo(prefix + QStringLiteral("/user.reg")).size() / 1048576.0;
    std::printf("user.reg %.1f MiB, %d keys, %d runs, no wineserver (file edited)\n", fileMiB, keys, runs);
    std::printf("window created with the start steps: %9.1f ms, peak resident %lld MiB (%lld MiB before)\n",
                created, createdPeak / 1024, before / 1024);
    std::printf("start steps (path, name, port):      %9.1f ms median (min %.1f, max %.1f)\n", median(start),
                *std::min_element(start.begin(), start.end()), *std::max_element(start.begin(), start.end()));
    std::printf("  of which the game path step (reads only): %.1f ms median\n", median(path));
    std::printf("end step (port back):                %9.1f ms median\n", median(end));
    std::printf("peak resident memory during a run:   %9lld MiB (%lld MiB before)\n", peak / 1024,
                before / 1024);
    // What the program keeps once the steps are done: at most the file's size and 40 MiB.
    const double target = fileMiB + 40;
    const bool met = residentAfter / 1024.0 <= target;
    std::printf("resident after the start steps:      %9.1f MiB, target at most %.1f MiB (file + 40): %s\n",
                residentAfter / 1024.0, target, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
