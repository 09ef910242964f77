// How long the three start steps (game path, player name, network port) take on a real Wine prefix,
// with no wineserver running (the file is edited) and with one running (the changes go through it).
//
//   bench/settings_steps.sh [runs]
//
// Makes a scratch prefix with wine (about 10 s), prints one line per case, removes the prefix.

#include "game/registry/game_registry.h"
#include "game/registry/wine_registry.h"
#include "mainwin/error_boxes.h"
#include "mainwin/lccore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace
{

QString g_prefix;

int run(const QString& program, const QStringList& args)
{
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("WINEPREFIX", g_prefix);
    env.insert("WINEDEBUG", "-all");
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    p.waitForFinished(180000);
    return p.exitCode();
}

struct Figures {
    QList<double> steps, done;
};

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

Figures measure(TForm1& form, int runs)
{
    Figures f;
    for (int i = 0; i < runs; ++i) {
        // The state at start: the port as the last end left it, empty boxes, and a name in the
        // registry that is written back.
        form.FormDestroy();
        form.wc3path->clear();
        form.wc3name->blockSignals(true);
        form.wc3name->clear();
        form.wc3name->blockSignals(false);
        QElapsedTimer clock;
        clock.start();
        form.stepGamePath();
        form.stepPlayerName();
        form.stepNetPortStart();
        f.steps << clock.nsecsElapsed() / 1e6;
        form.gameRegistryStore().finishWrites(60000);
        f.done << clock.nsecsElapsed() / 1e6;
    }
    return f;
}

// One keystroke in the name box: the change handler's write of the whole text.
Figures keystrokes(TForm1& form, int runs)
{
    Figures f;
    form.wc3name->clear();
    form.gameRegistryStore().finishWrites(60000);
    QElapsedTimer all;
    all.start();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        form.wc3name->setText(QStringLiteral("Arthas%1").arg(i));
        f.steps << clock.nsecsElapsed() / 1e6;
    }
    form.gameRegistryStore().finishWrites(60000);
    f.done << all.nsecsElapsed() / 1e6;
    return f;
}

void print(const char* what, const Figures& f)
{
    std::printf(
        "%-34s steps return after %8.3f ms (median; min %.3f, max %.3f); changes in the registry after "
        "%8.3f ms\n",
        what, median(f.steps), *std::min_element(f.steps.begin(), f.steps.end()),
        *std::max_element(f.steps.begin(), f.steps.end()), median(f.done));
    std::fflush(stdout);
}

void printKeys(const char* what, const Figures& f)
{
    std::printf(
        "%-34s each returns after %8.3f ms (median; max %.3f); all %lld in the registry after %8.3f ms\n",
        what, median(f.steps), *std::max_element(f.steps.begin(), f.steps.end()),
        static_cast<long long>(f.steps.size()), f.done.first());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    brindock::installErrorBoxes(); // as the program reports errors
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const QString wine = QStandardPaths::findExecutable("wine");
    const QString wineserver = QStandardPaths::findExecutable("wineserver");
    if (wine.isEmpty() || wineserver.isEmpty()) {
        std::fprintf(stderr, "wine is not installed\n");
        return 1;
    }
    QTemporaryDir dir;
    g_prefix = dir.filePath("pfx");
    run(wine, {"reg", "add", "HKCU\\Software\\Blizzard Entertainment\\Warcraft III", "/v", "ProgramX", "/d",
               "C:\\Program Files\\Warcraft III\\Frozen Throne.exe", "/f"});
    run(wine, {"reg", "add", "HKCU\\Software\\Blizzard Entertainment\\Warcraft III\\String", "/v",
               "userlocal", "/d", "Arthas", "/f"});
    run(wineserver, {"-w"});

    brindock::AppOptions options;
    options.headless = true;
    options.winePrefix = g_prefix;
    options.wineCommand = wine;
    {
        TForm1 form(options);
        std::printf("%d runs each, prefix %s (user.reg %lld bytes)\n", runs, qPrintable(g_prefix),
                    QFileInfo(g_prefix + "/user.reg").size());
        print("no wineserver (file edited):", measure(form, runs));
        printKeys("  keystrokes, no wineserver:", keystrokes(form, runs));

        run(wineserver, {"-p"});
        run(wine, {"reg", "query", "HKCU\\Environment"}); // a warm server, as with the game running
        print("wineserver running (through it):", measure(form, runs));
        printKeys("  keystrokes, wineserver running:", keystrokes(form, runs));
    }
    run(wineserver, {"-k"});
    run(wineserver, {"-w"});
    return 0;
}
