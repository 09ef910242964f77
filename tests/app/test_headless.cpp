// The headless front end, run as the built program: commands on stdin, lines on stdout and stderr.
#include "link/join_code.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{

// Starts the built program as a child process and judges it from outside: by its output, exit
// status, descriptor flags, network traffic and the registry file it leaves. Tests that type
// commands and read answers use Headless, which gathers both output streams while the event loop
// runs; tests that need a special stdout or environment start a QProcess of their own.
// BRINDOCK_BUILD_DIR must name the build directory, and BRINDOCK_SOURCE_DIR the source tree for
// the relay test. Ports 6110 and 6112 are fixed, so tests that use them cannot run beside another
// holder of those ports.
QString programPath()
{
    return qEnvironmentVariable("BRINDOCK_BUILD_DIR") + "/brindock";
}

// Both read handlers capture this and write to out and err. The destructor therefore ends the
// process in its body, while the two arrays still exist: process is declared first and so is
// destroyed last.
struct Headless {
    QProcess process;
    // Holds what came since the start or the last clear; status() clears it. Nothing clears err,
    // so counts on err cover the whole run.
    QByteArray out;
    QByteArray err;

    // `sharedStdin`, when given, is the program's stdin: the very open file the test holds.
    explicit Headless(QStringList extra = {}, int sharedStdin = -1)
    {
        // The modifier runs in the child after QProcess has set up the standard streams, so this
        // replaces its stdin pipe and send() no longer reaches the program. Both descriptors then
        // share one open file description, so O_NONBLOCK set by the program shows on the test's
        // descriptor too.
        if (sharedStdin >= 0)
            process.setChildProcessModifier([sharedStdin] { ::dup2(sharedStdin, STDIN_FILENO); });
        process.setProgram(programPath());
        // A prefix that does not exist keeps the run away from real game settings and gives the
        // status block a fixed "settings" line.
        process.setArguments(QStringList{"--headless", "--wine-prefix", "/nonexistent/brindock-prefix"} +
                             extra);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
        process.start();
    }
    // A failed QVERIFY returns from the test with the program still running. Killing it here frees
    // its ports before the next test starts.
    ~Headless()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    // QProcess only queues the bytes; they go out while the event loop runs, so a wait has to
    // follow.
    void send(const QByteArray& line) { process.write(line + '\n'); }
    // qWait runs the event loop, and the loop is what fills out; a plain sleep would never see the
    // text. Text that is already in out counts at once, so clear out first when waiting for
    // something printed before.
    bool waitForOutput(const QByteArray& text, int ms = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!out.contains(text) && clock.elapsed() < ms)
            QTest::qWait(10);
        return out.contains(text);
    }
    // The lines of the last status block; in host mode the host's fields end it.
    QStringList status(const QByteArray& last = "servererror: ")
    {
        // Without this, the last field of an earlier block would end the wait before the new block
        // has come.
        out.clear();
        send("status");
        if (!waitForOutput(last))
            return {};
        // The wait ends at the name of the last field, and its value may still be on the way.
        QTest::qWait(50);
        return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    }
};

// In the program started next, the descriptor cannot be opened again through /proc/self/fd, as a
// pipe or terminal of another user cannot (EACCES): its file allows no one, and the program runs
// without the capabilities that would pass by that.
struct NotReopenable {
    explicit NotReopenable(int fd) { ::fchmod(fd, 0); }
    // For QProcess::setChildProcessModifier: a process of root keeps no capability past exec.
    static void dropCapabilities()
    {
        for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap) >= 0; ++cap)
            ::prctl(PR_CAPBSET_DROP, cap);
    }
};

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT
private slots:
    void statusShowsEveryField()
    {
        Headless app;
        QVERIFY(app.waitForOutput("  = Welcome to Brindock 0.5B =\n"));
        const QStringList expected{
            "ipbox: ",
            "wc3name: ",
            "wc3path: ",
            "settings: the Wine prefix /nonexistent/brindock-prefix does not exist: the "
            "game's settings cannot be read or written until the game has run there",
            "gname: ",
            "gemp: ",
            "gmax: ",
            "kbm: ",
            "Label15: [ ]",
            "bulb1: clRed",
            "bulb2: clRed",
            "bulb3: clRed",
            "bulb4: clRed",
            "timer1: enabled 350",
            "version: not captured yet",
            "answers: none",
            "servererror: none"};
        // Compared as a whole, so a field that is added, dropped, renamed or moved fails here.
        QCOMPARE(app.status(), expected);
    }

    void serverCommandTypesIntoTheBox()
    {
        // The value is given with spaces around it and shows up in the box without them. Further
        // down, reset must leave the box as it is.
        Headless app({"--server", "  10.0.0.9  "});
        QVERIFY(app.waitForOutput("Welcome"));
        QVERIFY(app.status().contains("ipbox: 10.0.0.9"));
        app.send("server vpn-host.example");
        QVERIFY(app.status().contains("ipbox: vpn-host.example"));
        app.send("reset");
        QVERIFY(app.status().contains("ipbox: vpn-host.example"));
    }

    // The line is told as typed, with its control characters written out as the program's other
    // text from outside is: what a script sends cannot steer the terminal that shows stderr.
    void unknownCommandIsToldAndIgnored_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("told");
        QTest::newRow("plain") << QByteArray("launch now") << QByteArray("Unknown command \"launch now\"");
        QTest::newRow("escape sequence and bell")
            << QByteArray("la\x1b[31munch\a now\x1b[0m")
            << QByteArray("Unknown command \"la\\x1b[31munch\\x07 now\\x1b[0m\"");
        QTest::newRow("C1 control, line separator, backslash")
            << QByteArray("go\xc2\x9b"
                          "2J\xe2\x80\xa8\\x")
            << QByteArray("Unknown command \"go\\x9b2J\\u2028\\\\x\"");
        QTest::newRow("carriage return inside")
            << QByteArray("a\rb") << QByteArray("Unknown command \"a\\rb\"");
    }
    void unknownCommandIsToldAndIgnored()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, told);
        Headless app;
        QVERIFY(app.waitForOutput("Welcome"));
        app.send(line);
        QTRY_VERIFY2(app.err.contains(told), app.err.constData());
        QVERIFY(!app.status().isEmpty());
        for (const char c : app.err)
            QVERIFY2(c == '\n' || (uchar(c) >= 0x20 && c != 0x7f), app.err.toHex().constData());
        QVERIFY(!app.err.contains("\xc2\x9b"));
    }

    void overlongLineIsDroppedAndInputGoesOn()
    {
        Headless app;
        QVERIFY(app.waitForOutput("Welcome"));
        app.process.write(QByteArray(200 * 1024, '\0'));
        // The line end that send adds closes the line of 204800 zero bytes. Without it the server
        // command would be part of the overlong line and be dropped with it.
        app.send("");
        app.send("server 10.0.0.7");
        QVERIFY(app.status().contains("ipbox: 10.0.0.7"));
        QCOMPARE(app.err.count("Command too long; ignored"), 1);
    }

    void quitEndsTheProgram()
    {
        Headless app;
        QVERIFY(app.waitForOutput("Welcome"));
        app.send("quit");
        QVERIFY(app.process.waitForFinished(5000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
    }

    void endOfInputIsNotACommand()
    {
        Headless app;
        QVERIFY(app.waitForOutput("Welcome"));
        app.process.closeWriteChannel();
        // The wait has to time out: false means the program was still running after 700 ms. The
        // destructor ends it then.
        QVERIFY(!app.process.waitForFinished(700));
    }

    void signalsEndItLikeExit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalsEndItLikeExit()
    {
        QFETCH(int, signal);
        Headless app;
        QVERIFY(app.waitForOutput("Welcome"));
        ::kill(static_cast<pid_t>(app.process.processId()), signal);
        QVERIFY(app.process.waitForFinished(5000));
        // A signal left to its default action would be reported as CrashExit. NormalExit with code
        // 0 shows that the program handled it and left by its usual way.
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
    }

    // The shell that ran the program reads the same terminal or pipe next: it must find it blocking
    // again, whichever way the program ended.
    void stdinIsLeftBlocking_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QByteArray>("end");
        // Five ways to end on two kinds of stdin make ten rows.
        for (const bool terminal : {false, true}) {
            for (const char* end : {"quit", "SIGINT", "SIGTERM", "SIGHUP", "end of input, then SIGTERM"})
                QTest::addRow("%s, %s", terminal ? "terminal" : "pipe", end) << terminal << QByteArray(end);
        }
    }
    void stdinIsLeftBlocking()
    {
        QFETCH(bool, terminal);
        QFETCH(QByteArray, end);
        int reader = -1;
        int writer = -1;
        if (terminal) {
            // openpty gives the master first: the test types on it through writer, and the program
            // gets the slave as its terminal.
            QVERIFY(::openpty(&writer, &reader, nullptr, nullptr, nullptr) == 0);
        } else {
            int fds[2];
            QVERIFY(::pipe(fds) == 0);
            reader = fds[0];
            writer = fds[1];
        }
        // Captures by reference, so it closes whatever the two variables hold at the end. It is
        // declared before app, so the program is gone before the descriptors are closed.
        const auto closeBoth = qScopeGuard([&] {
            ::close(reader);
            ::close(writer);
        });
        // The flag has to be clear at the start, or the same check at the end would prove nothing
        // about the program.
        QCOMPARE(::fcntl(reader, F_GETFL) & O_NONBLOCK, 0);
        Headless app({}, reader);
        QVERIFY(app.waitForOutput("Welcome"));
        // Made non-blocking while it runs, as the program reads it.
        QTRY_VERIFY(::fcntl(reader, F_GETFL) & O_NONBLOCK);
        // Input has to go through writer, since the program's stdin is not the pipe that
        // app.send() writes to. A failed QCOMPARE leaves only this lambda, not the test.
        const auto type = [&](const QByteArray& text) {
            QCOMPARE(::write(writer, text.constData(), size_t(text.size())), ssize_t(text.size()));
        };
        // The answer proves that the program reads the shared stdin before any way of ending it is
        // tried.
        type("server 10.0.0.5\nstatus\n");
        QVERIFY(app.waitForOutput("ipbox: 10.0.0.5\n"));
        const pid_t pid = static_cast<pid_t>(app.process.processId());
        if (end == "quit") {
            type("quit\n");
        } else if (end.startsWith("end of input")) {
            // A terminal gives end of input for byte 4 on an empty line and stays open. For the
            // pipe, the write end held here is closed, and /dev/null takes its place in writer so
            // that closeBoth does not close the same descriptor twice.
            if (terminal)
                type("\x04"); // the terminal's end of input
            else
                ::close(std::exchange(writer, ::open("/dev/null", O_WRONLY)));
            QTest::qWait(200);
            // End of input alone must not end the program; SIGTERM does that afterwards.
            QVERIFY(app.process.state() == QProcess::Running);
            ::kill(pid, SIGTERM);
        } else {
            ::kill(pid, end == "SIGINT" ? SIGINT : end == "SIGTERM" ? SIGTERM : SIGHUP);
        }
        QVERIFY(app.process.waitForFinished(5000));
        QCOMPARE(app.process.exitCode(), 0);
        // O_NONBLOCK belongs to the open file description, which outlives the program because
        // reader still holds it. A flag not taken back would therefore still be set here.
        QCOMPARE(::fcntl(reader, F_GETFL) & O_NONBLOCK, 0);
    }

    // A stdout nobody reads (a pipe left unread, a paused terminal) stops nothing: the relay goes on,
    // the oldest lines give way to one that says how many went, and SIGTERM ends the program in order,
    // with the port setting put back. Also where the pipe cannot be opened again (another user's, as
    // in `sudo -u` within a pipeline): the pipe the program shares is blocking again at its end.
    void unreadStdoutStopsNothing_data()
    {
        QTest::addColumn<bool>("reopenable");
        QTest::newRow("own pipe") << true;
        QTest::newRow("pipe it cannot open again") << false;
    }
    void unreadStdoutStopsNothing()
    {
        QFETCH(bool, reopenable);
        QTemporaryDir dir;
        const QString prefix = dir.filePath("pfx");
        QVERIFY(QDir().mkpath(prefix));
        QVERIFY(QFile::copy(qEnvironmentVariable("BRINDOCK_SOURCE_DIR") +
                                "/tests/game/registry/data/wine8-fresh-user.reg",
                            prefix + "/user.reg"));
        // The local game answers the probe with its search; the remote host answers each search
        // with a game.
        QUdpSocket game;
        QUdpSocket host;
        QVERIFY(game.bind(QHostAddress::LocalHost, 6112));
        QVERIFY(host.bind(QHostAddress("127.0.0.2"), 6112));
        QTcpServer hostGame; // takes the server link that follows the first relayed game
        QVERIFY(hostGame.listen(QHostAddress("127.0.0.2"), 6112));
        const QByteArray search = QByteArray::fromHex("f72f1000505833571a00000000000000");
        const QByteArray announcement = QByteArray::fromHex("f7300900") + QByteArray(56, 'A');
        int relayed = 0;
        connect(&game, &QUdpSocket::readyRead, [&] {
            while (game.hasPendingDatagrams()) {
                const QNetworkDatagram d = game.receiveDatagram();
                if (d.data().startsWith("\xf7\x32"))
                    game.writeDatagram(search, d.senderAddress(), quint16(d.senderPort()));
                else if (d.senderPort() == 6113 && d.data() == announcement)
                    ++relayed;
            }
        });
        connect(&host, &QUdpSocket::readyRead, [&] {
            while (host.hasPendingDatagrams()) {
                const QNetworkDatagram d = host.receiveDatagram();
                host.writeDatagram(announcement, d.senderAddress(), quint16(d.senderPort()));
            }
        });

        int out[2];
        QVERIFY(::pipe(out) == 0);
        const auto closeBoth = qScopeGuard([&] {
            ::close(out[0]);
            ::close(out[1]);
        });
        std::optional<NotReopenable> closedToOthers;
        if (!reopenable)
            closedToOthers.emplace(out[1]);
        QProcess app;
        app.setChildProcessModifier([&] {
            ::dup2(out[1], STDOUT_FILENO);
            if (!reopenable)
                NotReopenable::dropCapabilities();
        });
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(programPath(), {"--headless", "--server", "127.0.0.2", "--wine-prefix", prefix});
        QVERIFY(app.waitForStarted());
        // Far more than the pipe (about 64 KiB) and the program together hold, and nothing reads it.
        QByteArray commands;
        for (int i = 0; i < 2000; ++i)
            commands += "status\n";
        app.write(commands);
        QTRY_VERIFY_WITH_TIMEOUT(relayed > 0, 10000);
        int waiting = 0;
        QTRY_VERIFY_WITH_TIMEOUT(::ioctl(out[0], FIONREAD, &waiting) == 0 && waiting >= 60000, 10000);
        const int before = relayed;
        QTest::qWait(3000);
        QVERIFY2(relayed - before >= 5, qPrintable(QString::number(relayed - before)));

        // Read at last, it gets what waited: the oldest lines of the burst gave way to one line that
        // says so, and the newest are there whole.
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        QByteArray printed;
        const auto readSome = [&] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
                printed.append(buffer, n);
            return printed.contains(" lines dropped here: the output was not read in time]\n") &&
                   printed.indexOf("servererror: none\n", printed.indexOf(" lines dropped here")) > 0;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(readSome(), printed.right(500).constData(), 10000);
        QVERIFY(printed.startsWith("  = Welcome to Brindock 0.5B =\n"));
        QVERIFY(printed.count("ipbox: ") < 2000);

        // And a stream that is full again does not hold the end.
        app.write(commands);
        QTRY_VERIFY_WITH_TIMEOUT(::ioctl(out[0], FIONREAD, &waiting) == 0 && waiting >= 60000, 10000);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(::fcntl(out[1], F_GETFL) & O_NONBLOCK, 0);
        QFile reg(prefix + "/user.reg");
        QVERIFY(reg.open(QIODevice::ReadOnly));
        QVERIFY(reg.readAll().contains("\"netgameport\"=dword:000017e0"));
    }

    // A terminal whose output is stopped (Ctrl+S) holds nothing either: the end comes when asked. The
    // terminal the shell goes on with is blocking again, also where the program could not open it
    // again and wrote the one it shares.
    void pausedTerminalHoldsNothing_data()
    {
        QTest::addColumn<bool>("reopenable");
        QTest::newRow("own terminal") << true;
        QTest::newRow("terminal it cannot open again") << false;
    }
    void pausedTerminalHoldsNothing()
    {
        QFETCH(bool, reopenable);
        int master = -1;
        int slave = -1;
        QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
        const auto closeBoth = qScopeGuard([&] {
            ::close(master);
            ::close(slave);
        });
        std::optional<NotReopenable> closedToOthers;
        if (!reopenable)
            closedToOthers.emplace(slave);
        QProcess app;
        app.setChildProcessModifier([&] {
            ::dup2(slave, STDOUT_FILENO);
            if (!reopenable)
                NotReopenable::dropCapabilities();
        });
        app.start(programPath(), {"--headless", "--wine-prefix", "/nonexistent/brindock-prefix"});
        QVERIFY(app.waitForStarted());
        QVERIFY(::tcflow(slave, TCOOFF) == 0);
        QByteArray commands;
        for (int i = 0; i < 3000; ++i)
            commands += "status\n";
        app.write(commands);
        QTest::qWait(1500);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(::fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
    }

    // A reader that has gone (brindock --headless | head -1) ends nothing: the program goes on and
    // ends in order when told to.
    void stdoutWhoseReaderHasGoneEndsNothing()
    {
        int out[2];
        QVERIFY(::pipe(out) == 0);
        ::close(out[0]);
        // The read end is closed before the start, so even the first write finds no reader. It
        // fails with EPIPE and raises SIGPIPE, which would end a program that leaves that signal
        // at its default.
        QProcess app;
        app.setChildProcessModifier([&] { ::dup2(out[1], STDOUT_FILENO); });
        app.start(programPath(), {"--headless", "--wine-prefix", "/nonexistent/brindock-prefix"});
        ::close(out[1]);
        QVERIFY(app.waitForStarted());
        app.write("status\nstatus\n");
        // False is wanted: the program must still run after it has tried to print two status
        // blocks.
        QVERIFY(!app.waitForFinished(500));
        app.write("quit\n");
        QVERIFY(app.waitForFinished(5000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // Started with a standard stream closed (`1>&-`), the program gives its number the null device
    // before anything else can take it: Qt's wake-up descriptor is not written the console lines, nor
    // read as commands, and the program answers and ends as always.
    void closedStandardStreamsAreNotReused_data()
    {
        QTest::addColumn<int>("closed");
        QTest::newRow("stdin") << int(STDIN_FILENO);
        QTest::newRow("stdout") << int(STDOUT_FILENO);
        QTest::newRow("stderr") << int(STDERR_FILENO);
    }
    void closedStandardStreamsAreNotReused()
    {
        QFETCH(int, closed);
        QUdpSocket blocker; // an error report for stderr
        QVERIFY(blocker.bind(QHostAddress::AnyIPv4, 6110, QAbstractSocket::DontShareAddress));
        QProcess app;
        app.setChildProcessModifier([closed] { ::close(closed); });
        app.start(programPath(), {"--headless", "--wine-prefix", "/nonexistent/brindock-prefix"});
        QVERIFY(app.waitForStarted());
        const QString fd = QString("/proc/%1/fd/%2").arg(app.processId()).arg(closed);
        QTRY_COMPARE(QFile::symLinkTarget(fd), QString("/dev/null"));
        QByteArray commands;
        for (int i = 0; i < 100; ++i)
            commands += "status\nreset\n";
        app.write(commands);
        QByteArray out;
        QByteArray err;
        const auto read = [&] {
            out += app.readAllStandardOutput();
            err += app.readAllStandardError();
        };
        if (closed == STDIN_FILENO)
            QTRY_VERIFY((read(), out.contains("Welcome")));
        else if (closed != STDOUT_FILENO)
            QTRY_VERIFY((read(), out.count("servererror: none\n") == 100));
        if (closed != STDERR_FILENO)
            QTRY_VERIFY((read(), err.contains("Brindock: UDP port 6110 is already in use")));
        QTest::qWait(300);
        if (closed == STDIN_FILENO)
            QVERIFY(app.state() == QProcess::Running); // the end of input is not a command
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(5000));
        read();
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY2(!err.contains("QThreadPipe"), err.constData());
        QCOMPARE(QFile::symLinkTarget(fd), QString());
    }

    // A start with nothing wrong says nothing on stderr, also without XDG_RUNTIME_DIR (as root); a
    // Wine prefix that does not exist is said once on the console.
    void aPlainStartSaysOnlyWhatMatters()
    {
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("XDG_RUNTIME_DIR");
        app.setProcessEnvironment(environment);
        app.start(programPath(), {"--headless", "--wine-prefix", "/nonexistent/brindock-prefix"});
        QVERIFY(app.waitForStarted());
        // The reset and the new server come between start and quit, and the message about the
        // prefix must still appear only once.
        app.write("reset\nserver 10.0.0.7\nquit\n");
        QVERIFY(app.waitForFinished(5000));
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(app.readAllStandardError(), QByteArray());
        QCOMPARE(
            app.readAllStandardOutput().count("The Wine prefix /nonexistent/brindock-prefix does not exist"),
            1);
    }

    void takenPortIsReportedOnceOnStderr()
    {
        QUdpSocket blocker;
        // Takes the port on all IPv4 addresses without sharing, so the program's own bind has to
        // fail.
        QVERIFY(blocker.bind(QHostAddress::AnyIPv4, 6110, QAbstractSocket::DontShareAddress));
        Headless app;
        QVERIFY(app.waitForOutput("Welcome"));
        QTRY_VERIFY(app.err.contains("Brindock: UDP port 6110 is already in use"));
        // A fixed wait, because the thing to show is that no second report comes.
        QTest::qWait(800);
        QCOMPARE(app.err.count("Brindock: "), 1);
        // From here the port is free, so the reset must not add a report; the count covers every
        // "Brindock: " line of the run.
        blocker.close();
        app.send("reset");
        QTest::qWait(300);
        QCOMPARE(app.err.count("Brindock: "), 1);
    }

    // Host mode on the command line and by command: the joining side's timer stops, status prints the
    // host's fields after the others, each change is printed as it comes, and join ends it.
    void hostModeStatusAndCommands()
    {
        Headless app({"--host", "--stun", "192.0.2.1:3478"});
        QVERIFY(app.waitForOutput("Host mode: joining is off, the game's port setting is 6112."));
        QVERIFY(app.waitForOutput("hosting: on\n"));
        const QByteArray said = app.out;
        const QStringList lines = app.status("steps: ");
        QVERIFY2(lines.contains("timer1: disabled 350"), qPrintable(lines.join('\n')));
        const qsizetype end = lines.indexOf("servererror: none");
        QVERIFY(end > 0);
        QStringList names;
        for (const QString& line : lines.mid(end + 1))
            names << line.section(": ", 0, 0);
        QCOMPARE(names, (QStringList{"hosting", "code", "router", "udp6112", "tcp6112", "external", "public",
                                     "verdict", "join", "hairpin", "joiners", "steps"}));
        QCOMPARE(lines.at(end + 1), QString("hosting: on"));
        // The code, though nothing here answers for a router: told on the console as in status.
        const QString code = lines.at(end + 2).section(": ", 1);
        QCOMPARE(brindock::link::classifyServerText(code), brindock::link::ServerText::Code);
        QVERIFY2(said.contains("The code for joiners: " + code.toUtf8()), said.constData());

        app.out.clear();
        app.send("join");
        QVERIFY(app.waitForOutput("hosting: off\n"));
        QVERIFY(app.out.contains("Host mode ends: removing the router's mappings"));
        QVERIFY(app.out.contains("Host mode off: joining is on again, the game's port setting is 6110."));
        const QStringList joining = app.status();
        QVERIFY(joining.contains("timer1: enabled 350"));
        QCOMPARE(joining.last(), QString("servererror: none"));

        app.out.clear();
        app.send("host");
        QVERIFY(app.waitForOutput("hosting: on\n"));
        const QStringList again = app.status("steps: ");
        QVERIFY(again.contains("timer1: disabled 350"));
        // Another code for another hosting.
        QVERIFY(!again.filter(QRegularExpression("^code: ")).isEmpty());
        QVERIFY(!again.contains("code: " + code));
        QVERIFY(!app.err.contains("Brindock: "));
    }

    // Host and join given while hosting stops are not lost: the last word wins once the stop is done,
    // however many came meanwhile.
    void lastOfHostAndJoinWins_data()
    {
        QTest::addColumn<QByteArray>("last");
        QTest::newRow("host") << QByteArray("host");
        QTest::newRow("join") << QByteArray("join");
    }
    void lastOfHostAndJoinWins()
    {
        QFETCH(QByteArray, last);
        Headless app({"--host", "--stun", "192.0.2.1:3478"});
        QVERIFY(app.waitForOutput("hosting: on\n"));
        QByteArray commands;
        for (int i = 0; i < 400; ++i)
            commands += i % 2 == 0 ? "join\n" : "host\n";
        app.process.write(commands + last + '\n');
        const QString expected = QLatin1String(last == "host" ? "hosting: on" : "timer1: enabled 350");
        QStringList lines;
        QTRY_VERIFY2_WITH_TIMEOUT((lines = app.status()).contains(expected), qPrintable(lines.join('\n')),
                                  10000);
        QTest::qWait(1000); // and it stays so
        lines = app.status(last == "host" ? "steps: " : "servererror: ");
        QVERIFY2(lines.contains(expected), qPrintable(lines.join('\n')));
        QCOMPARE(lines.filter("hosting: ").size(), last == "host" ? 1 : 0);
        QVERIFY(!app.err.contains("Brindock: "));
    }

    // Every orderly end in host mode removes the mappings first, then ends as Exit does.
    void hostModeEndsLikeExit_data()
    {
        QTest::addColumn<int>("signal"); // 0: the quit command
        QTest::newRow("quit") << 0;
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void hostModeEndsLikeExit()
    {
        QFETCH(int, signal);
        Headless app({"--host"});
        QVERIFY(app.waitForOutput("hosting: on\n"));
        if (signal == 0)
            app.send("quit");
        else
            ::kill(static_cast<pid_t>(app.process.processId()), signal);
        // Twice the time other ends get, since the mappings are removed before the program leaves.
        QVERIFY(app.process.waitForFinished(10000));
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
        QVERIFY(app.out.contains("Host mode ends: removing the router's mappings"));
        // The join command prints this when it goes back to joining; an end of the program must
        // leave without that step.
        QVERIFY(!app.out.contains("joining is on again"));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("stdoutHas");
        QTest::addColumn<QByteArray>("stderrHas");
        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("--headless") << QByteArray();
        QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("Brindock 0.5")
                                 << QByteArray();
        QTest::newRow("bad option") << QStringList{"--bogus"} << 2 << QByteArray()
                                    << QByteArray("unknown option: --bogus");
        QTest::newRow("missing value")
            << QStringList{"--server"} << 2 << QByteArray() << QByteArray("--server needs a value");
        QTest::newRow("stun without value")
            << QStringList{"--host", "--stun"} << 2 << QByteArray() << QByteArray("--stun needs HOST[:PORT]");
        // 99999 is above 65535, the highest port, so the value is refused while the arguments are
        // read.
        QTest::newRow("bad stun port")
            << QStringList{"--host", "--stun", "stun.example.net:99999"} << 2 << QByteArray()
            << QByteArray("--stun stun.example.net:99999: the port");
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, stdoutHas);
        QFETCH(QByteArray, stderrHas);
        QProcess process;
        process.start(programPath(), arguments);
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitCode(), exitCode);
        // Only looks for the text, so other output around it passes. A row with QByteArray() for a
        // stream leaves that stream unchecked, because every array contains an empty one.
        QVERIFY(process.readAllStandardOutput().contains(stdoutHas));
        QVERIFY(process.readAllStandardError().contains(stderrHas));
    }
};

// Creates a QCoreApplication, whose event loop QProcess and qWait need, and asks for no display.
QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
