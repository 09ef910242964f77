// The time from HostSession::start() to the verdict, over a number of runs, in the router lab (run by
// bench/host/verdict_time.sh): where the router answers, the verdict should come within 3 s.

#include "host/host_session.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace brindock::host;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_verdict_time STUN-ADDRESS RUNS\n");
        return 2;
    }
    HostSettings settings;
    settings.stunHost = args[1];
    const int runs = args[2].toInt();
    std::vector<double> times;
    QString verdict;
    for (int i = 0; i < runs; ++i) {
        // Each run gets a new session, so none starts with an earlier one's state.
        HostSession session(settings);
        QEventLoop loop;
        QObject::connect(&session, &HostSession::statusChanged, &loop, [&] {
            if (session.status().verdict != Verdict::Pending)
                loop.quit();
        });
        // Without a verdict the run ends after 20 s and counts as about 20000 ms. The loop is the
        // timer's context, so the timer goes with it and cannot fire into a later run.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        session.start();
        loop.exec();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        verdict = session.status().verdictText;
        // The next run waits until this session says it has stopped, and only then is the session
        // destroyed.
        QEventLoop stopped;
        QObject::connect(&session, &HostSession::stopped, &stopped, &QEventLoop::quit);
        session.stop();
        stopped.exec();
    }
    std::sort(times.begin(), times.end());
    // With an even number of runs the median is the upper middle value: of 4 runs, the third
    // smallest. The verdict text is the last run's.
    std::printf("runs %d  verdict ms: min %.1f  median %.1f  max %.1f  (%s)\n", runs, times.front(),
                times[times.size() / 2], times.back(), qPrintable(verdict));
    return 0;
}
