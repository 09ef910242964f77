// The headless front end, run as the built program: commands on stdin, lines on stdout and stderr.
#include <QProcess>
#include <QTest>
#include <QUdpSocket>
#include <csignal>

namespace
{

QString programPath()
{
    return qEnvironmentVariable("BRINDOCK_BUILD_DIR") + "/brindock";
}

struct Headless {
    QProcess process;
    QByteArray out;
    QByteArray err;

    explicit Headless(QStringList extra = {})
    {
        process.setProgram(programPath());
        process.setArguments(QStringList{"--headless", "--wine-prefix", "/nonexistent/brindock-prefix"} +
                             extra);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
        process.start();
    }
    ~Headless()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    void send(const QByteArray& line) { process.write(line + '\n'); }
    bool waitForOutput(const QByteArray& text, int ms = 5000)
    {
        QElapsedTimer clock;
        clock.start();
        while (!out.contains(text) && clock.elapsed() < ms)
            QTest::qWait(10);
        return out.contains(text);
    }
    // The lines of the last status block.
    QStringList status()
    {
        out.clear();
        send("status");
        if (!waitForOutput("servererror: "))
            return {};
        QTest::qWait(50);
        return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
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
        const QStringList expected{"ipbox: ",
                                   "wc3name: ",
                                   "wc3path: ",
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
        QCOMPARE(app.status(), expected);
    }

    void serverCommandTypesIntoTheBox()
    {
        Headless app({"--server", "  10.0.0.9  "});
        QVERIFY(app.waitForOutput("Welcome"));
        QVERIFY(app.status().contains("ipbox: 10.0.0.9"));
        app.send("server vpn-host.example");
        QVERIFY(app.status().contains("ipbox: vpn-host.example"));
        app.send("reset");
        QVERIFY(app.status().contains("ipbox: vpn-host.example"));
    }

    void unknownCommandIsToldAndIgnored()
    {
        Headless app;
        QVERIFY(app.waitForOutput("Welcome"));
        app.send("launch now");
        QTRY_VERIFY(app.err.contains("Unknown command \"launch now\""));
        QVERIFY(!app.status().isEmpty());
    }

    void overlongLineIsDroppedAndInputGoesOn()
    {
        Headless app;
        QVERIFY(app.waitForOutput("Welcome"));
        app.process.write(QByteArray(200 * 1024, '\0'));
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
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.process.exitCode(), 0);
    }

    void takenPortIsReportedOnceOnStderr()
    {
        QUdpSocket blocker;
        QVERIFY(blocker.bind(QHostAddress::AnyIPv4, 6110, QAbstractSocket::DontShareAddress));
        Headless app;
        QVERIFY(app.waitForOutput("Welcome"));
        QTRY_VERIFY(app.err.contains("Brindock: UDP port 6110 is already in use"));
        QTest::qWait(800);
        QCOMPARE(app.err.count("Brindock: "), 1);
        blocker.close();
        app.send("reset");
        QTest::qWait(300);
        QCOMPARE(app.err.count("Brindock: "), 1);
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
        QVERIFY(process.readAllStandardOutput().contains(stdoutHas));
        QVERIFY(process.readAllStandardError().contains(stderrHas));
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
