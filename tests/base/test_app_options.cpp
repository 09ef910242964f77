#include "base/app_options.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

class TestAppOptions : public QObject
{
    Q_OBJECT
private slots:
    void parses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("wine");

        QTest::newRow("nothing") << QStringList{} << QString() << false << QString() << "wine";
        QTest::newRow("headless with server")
            << QStringList{"--headless", "--server", "10.0.0.5"} << QString() << true << "10.0.0.5"
            << "wine";
        QTest::newRow("server keeps its spaces")
            << QStringList{"--server", "  host.vpn  "} << QString() << false << "  host.vpn  "
            << "wine";
        QTest::newRow("server without value")
            << QStringList{"--server"} << "--server needs a value" << false << QString() << "wine";
#ifdef Q_OS_WIN
        // The game is no Wine program on Windows: the options that name Wine are none of the program's.
        QTest::newRow("no wine command")
            << QStringList{"--wine", "wine"} << "unknown option: --wine" << false << QString() << "wine";
        QTest::newRow("no wine prefix") << QStringList{"--wine-prefix", "C:\\pfx"}
                                        << "unknown option: --wine-prefix" << false << QString() << "wine";
#else
        QTest::newRow("wine command") << QStringList{"--wine", "/opt/wine/bin/wine"} << QString() << false
                                      << QString() << "/opt/wine/bin/wine";
        QTest::newRow("empty wine command")
            << QStringList{"--wine", ""} << "--wine needs a command" << false << QString() << "wine";
#endif
        QTest::newRow("unknown option")
            << QStringList{"--fast"} << "unknown option: --fast" << false << QString() << "wine";
    }
    void parses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(bool, headless);
        QFETCH(QString, server);
        QFETCH(QString, wine);
        brindock::AppOptions options;
        const auto result = brindock::parseAppOptions(arguments, options);
        QCOMPARE(result.value_or(QString()), error);
        if (!error.isEmpty())
            return;
        QCOMPARE(options.headless, headless);
        QCOMPARE(options.server.value_or(QString()), server);
        QCOMPARE(options.wineCommand, wine);
    }

    void usageOffersWineOptionsOffWindowsOnly()
    {
        const QString usage = brindock::appUsage();
        QVERIFY(usage.contains("--headless") && usage.contains("--server ADDR"));
#ifdef Q_OS_WIN
        QVERIFY2(!usage.contains("--wine"), qPrintable(usage));
#else
        QVERIFY(usage.contains("--wine-prefix DIR") && usage.contains("--wine CMD"));
#endif
    }

    void usageNamesTheProgramAndWhereMoreIs()
    {
        const QString usage = brindock::appUsage("brindock-cli.exe");
        QVERIFY2(usage.startsWith("Usage: brindock-cli.exe [--headless] [--server ADDR]"), qPrintable(usage));
        QVERIFY(usage.contains("\n       brindock-cli.exe --help | --version\n"));
        QVERIFY2(!usage.contains(QRegularExpression("\\bbrindock \\[")), qPrintable(usage));
#ifdef Q_OS_WIN
        // Windows has no manual pages to point to.
        QVERIFY2(!usage.contains("brindock(1)") && !usage.contains("man "), qPrintable(usage));
#else
        QVERIFY(usage.endsWith("See brindock(1) for more.\n"));
#endif
    }

    void versionNamesTheLicence()
    {
        const QStringList lines = brindock::appVersionText().split('\n');
        QCOMPARE(lines.constFirst(), QString("Brindock " BRINDOCK_VERSION));
        QVERIFY(lines.contains(
            "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>."));
        QVERIFY(lines.contains("There is NO WARRANTY, to the extent permitted by law."));
    }

    void winePrefixOrder()
    {
        const QByteArray saved = qgetenv("WINEPREFIX");
        qputenv("WINEPREFIX", "/srv/games/prefix/");
        QCOMPARE(brindock::resolveWinePrefix("/given/pfx"), QString("/given/pfx"));
        QCOMPARE(brindock::resolveWinePrefix(QString()), QString("/srv/games/prefix"));
        qunsetenv("WINEPREFIX");
        QCOMPARE(brindock::resolveWinePrefix(QString()), QDir::home().filePath(".wine"));
        QCOMPARE(brindock::resolveWinePrefix("relative/pfx"),
                 QDir::current().absoluteFilePath("relative/pfx"));
        if (!saved.isEmpty())
            qputenv("WINEPREFIX", saved);
    }
};

QTEST_GUILESS_MAIN(TestAppOptions)
#include "test_app_options.moc"
