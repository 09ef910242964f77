/*
 * Checks how argument lists become an AppOptions or an error text, what the usage and version
 * texts say, and which Wine prefix is chosen. Two table tests call parseAppOptions once per data
 * row and compare either the returned error or the filled options. The other tests look for fixed
 * phrases in returned strings or compare resolved paths. Expectations about Wine options and the
 * manual page differ between Windows and other platforms, chosen by Q_OS_WIN at build time.
 */
#include "base/app_options.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

class TestAppOptions : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before parses() and then calls parses() once per row. The values streamed
    // into a row must follow the order and types of the columns.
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
        // The value is taken as typed, with both leading and trailing spaces kept.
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
        // An empty command is a given value, yet it is refused with its own message and does not
        // fall back to "wine".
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
        // No error comes back as an empty optional, which value_or turns into an empty string. One
        // comparison thus covers accepted and refused rows, and the whole message must match.
        QCOMPARE(result.value_or(QString()), error);
        // After an error the options are not looked at, so the last three values of a refused row
        // are mere filler.
        if (!error.isEmpty())
            return;
        QCOMPARE(options.headless, headless);
        QCOMPARE(options.server.value_or(QString()), server);
        QCOMPARE(options.wineCommand, wine);
    }

    // --host and --stun HOST[:PORT]: what a player may type, and a clear error for what cannot be a
    // STUN server.
    void hostAndStun_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // the start of the error, empty for none
        QTest::addColumn<bool>("host");
        QTest::addColumn<QString>("stunHost");
        QTest::addColumn<int>("stunPort");
        const QString d = QString::fromLatin1(brindock::kDefaultStunHost);
        const int dp = brindock::kDefaultStunPort;
        QTest::newRow("default server") << QStringList{"--host"} << QString() << true << d << dp;
        // A server can be named without --host. With no port in the text the result must be 3478,
        // written out here so that the row does not follow kDefaultStunPort.
        QTest::newRow("stun without host mode")
            << QStringList{"--stun", "stun.example.net"} << QString() << false << "stun.example.net" << 3478;
        QTest::newRow("name and port") << QStringList{"--host", "--stun", "stun.example.net:19302"}
                                       << QString() << true << "stun.example.net" << 19302;
        QTest::newRow("address") << QStringList{"--stun", "192.0.2.1"} << QString() << false << "192.0.2.1"
                                 << 3478;
        // A name ending in the root dot is accepted and the dot stays in the stored host. Port 1
        // is the lowest that passes, as the bad row with port 0 shows.
        QTest::newRow("root dot") << QStringList{"--stun", "stun.example.net.:1"} << QString() << false
                                  << "stun.example.net." << 1;
        // The later option replaces the earlier one whole: b.example gets port 3478, not the 1
        // given with a.example.
        QTest::newRow("last wins") << QStringList{"--stun", "a.example:1", "--stun", "b.example"} << QString()
                                   << false << "b.example" << 3478;
        const QString bad = QStringLiteral("--stun ");
        // Each text must be refused: missing host or port, ports 0 and 65536 just outside the
        // range, a sign or space in the port, malformed names, incomplete or out-of-range IPv4,
        // and IPv6 with or without brackets. fromUtf8 is needed for the non-ASCII name in the last
        // one.
        for (const char* text :
             {"", ":3478", "stun.example.net:", "stun.example.net:0", "stun.example.net:65536",
              "stun.example.net:+5", "stun.example.net:34 78", "stun example.net", "-stun.net", "stun..net",
              "st_un.net", "1.2.3", "1.2.3.256", "[2001:db8::1]:3478", "2001:db8::1", "stün.example"})
            QTest::addRow("bad: \"%s\"", text) << QStringList{"--stun", QString::fromUtf8(text)}
                                               << bad + QString::fromUtf8(text) << false << d << dp;
        // A DNS label may have at most 63 characters, so 64 is the first length to fail. The
        // expected text stops before ".net" because the error is compared by its start.
        QTest::newRow("too long label")
            << QStringList{"--stun", QString(64, 'a') + ".net"} << bad + QString(64, 'a') << false << d << dp;
        QTest::newRow("no value") << QStringList{"--stun"} << "--stun needs HOST[:PORT]" << false << d << dp;
    }
    void hostAndStun()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(bool, host);
        QFETCH(QString, stunHost);
        QFETCH(int, stunPort);
        brindock::AppOptions options;
        const auto result = brindock::parseAppOptions(arguments, options);
        if (!error.isEmpty()) {
            QVERIFY(result);
            QVERIFY2(result->startsWith(error), qPrintable(*result));
            // Besides naming the bad text, the message has to show the accepted form, in either of
            // two spellings.
            QVERIFY2(result->contains("HOST:PORT") || result->contains("HOST[:PORT]"), qPrintable(*result));
            return;
        }
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
        QCOMPARE(options.host, host);
        QCOMPARE(options.stun.host, stunHost);
        // QCOMPARE wants both sides of one type, hence the cast to match the int column.
        QCOMPARE(int(options.stun.port), stunPort);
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
        // A name with a suffix shows that both usage lines take the caller's program name.
        const QString usage = brindock::appUsage("brindock-cli.exe");
        QVERIFY2(usage.startsWith("Usage: brindock-cli.exe [--headless] [--server ADDR]"), qPrintable(usage));
        QVERIFY(usage.contains("\n       brindock-cli.exe --help | --version\n"));
        // The pattern finds "brindock" followed directly by " [", which would be the plain name
        // left in a usage line. "brindock-cli.exe [" does not match, since "-cli.exe" stands
        // between.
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
        // The literals are joined by the preprocessor's output, so BRINDOCK_VERSION must itself
        // expand to a string literal.
        QCOMPARE(lines.constFirst(), QString("Brindock " BRINDOCK_VERSION));
        QVERIFY(lines.contains(
            "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>."));
        QVERIFY(lines.contains("There is NO WARRANTY, to the extent permitted by law."));
    }

    void winePrefixOrder()
    {
        // The variable belongs to the whole process, so a value set by the caller is kept here and
        // put back at the end.
        const QByteArray saved = qgetenv("WINEPREFIX");
        qputenv("WINEPREFIX", "/srv/games/prefix/");
        // An explicit prefix wins even while the variable is set.
        QCOMPARE(brindock::resolveWinePrefix("/given/pfx"), QString("/given/pfx"));
        // With nothing given the variable decides, and its trailing slash is dropped.
        QCOMPARE(brindock::resolveWinePrefix(QString()), QString("/srv/games/prefix"));
        qunsetenv("WINEPREFIX");
        // The fallback in the home directory is reached once neither an argument nor the variable
        // names a prefix.
        QCOMPARE(brindock::resolveWinePrefix(QString()), QDir::home().filePath(".wine"));
        // A relative path is made absolute against the current directory.
        QCOMPARE(brindock::resolveWinePrefix("relative/pfx"),
                 QDir::current().absoluteFilePath("relative/pfx"));
        if (!saved.isEmpty())
            qputenv("WINEPREFIX", saved);
    }
};

QTEST_GUILESS_MAIN(TestAppOptions)
#include "test_app_options.moc"
