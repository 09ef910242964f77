/*
 * Checks how the program's command line is turned into settings. The table-driven slots feed
 * argument lists to parseAppOptions, which fills an AppOptions and returns an optional error text;
 * an empty result means the arguments were accepted. Qt Test calls a slot such as turn() once for
 * each row that turn_data() adds, and the row's columns are fetched by name. The remaining slots
 * check the usage text, the version text and the choice of Wine prefix without tables. Environment
 * variables belong to the whole process, so the slots that change them save the old value first.
 */
#include "base/app_options.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

class TestAppOptions : public QObject
{
    Q_OBJECT
private slots:
    // The error column holds the whole text here, not just its start. In rows that expect an error
    // the other columns are only filler, because parses() returns before it compares them.
    void parses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("wine");

        // With no arguments the Wine command is "wine" and no server is set. This row is outside
        // the platform switch, so that default holds on Windows too.
        QTest::newRow("nothing") << QStringList{} << QString() << false << QString() << "wine";
        QTest::newRow("headless with server")
            << QStringList{"--headless", "--server", "10.0.0.5"} << QString() << true << "10.0.0.5"
            << "wine";
        // The value is taken as typed: the two spaces on either side of the address must survive
        // parsing.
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
        // An empty string is present as an argument but still refused, so --wine "" cannot replace
        // the default with an empty command.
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
        // No error becomes an empty string, which matches the QString() that accepted rows carry.
        QCOMPARE(result.value_or(QString()), error);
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
        // Only the case without --stun uses the header's default server and port. Rows that name a
        // host without a port expect 3478, whatever dp is.
        const QString d = QString::fromLatin1(brindock::kDefaultStunHost);
        const int dp = brindock::kDefaultStunPort;
        QTest::newRow("default server") << QStringList{"--host"} << QString() << true << d << dp;
        QTest::newRow("stun without host mode")
            << QStringList{"--stun", "stun.example.net"} << QString() << false << "stun.example.net" << 3478;
        QTest::newRow("name and port") << QStringList{"--host", "--stun", "stun.example.net:19302"}
                                       << QString() << true << "stun.example.net" << 19302;
        QTest::newRow("address") << QStringList{"--stun", "192.0.2.1"} << QString() << false << "192.0.2.1"
                                 << 3478;
        // A trailing dot is a valid end of a full DNS name and is kept in the host. Port 1 is the
        // lowest accepted.
        QTest::newRow("root dot") << QStringList{"--stun", "stun.example.net.:1"} << QString() << false
                                  << "stun.example.net." << 1;
        // The second --stun replaces the first as a whole: the port is 3478 again and not the 1
        // left from a.example:1.
        QTest::newRow("last wins") << QStringList{"--stun", "a.example:1", "--stun", "b.example"} << QString()
                                   << false << "b.example" << 3478;
        const QString bad = QStringLiteral("--stun ");
        for (const char* text :
             {"", ":3478", "stun.example.net:", "stun.example.net:0", "stun.example.net:65536",
              "stun.example.net:+5", "stun.example.net:34 78", "stun example.net", "-stun.net", "stun..net",
              "st_un.net", "1.2.3", "1.2.3.256", "[2001:db8::1]:3478", "2001:db8::1", "stün.example"})
            QTest::addRow("bad: \"%s\"", text) << QStringList{"--stun", QString::fromUtf8(text)}
                                               << bad + QString::fromUtf8(text) << false << d << dp;
        // A DNS label may have at most 63 characters, so 64 is the shortest that is too long. The
        // expected start ends with the label, which leaves the rest of the message open.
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
            // QVERIFY leaves the function when it fails, so the dereferences below are reached
            // only when there is an error text.
            QVERIFY(result);
            QVERIFY2(result->startsWith(error), qPrintable(*result));
            // Whatever the reason for the error, the message must also show the form that is
            // expected.
            QVERIFY2(result->contains("HOST:PORT") || result->contains("HOST[:PORT]"), qPrintable(*result));
            return;
        }
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
        QCOMPARE(options.host, host);
        QCOMPARE(options.stun.host, stunHost);
        // QCOMPARE wants the same type on both sides, and the port column is an int.
        QCOMPARE(int(options.stun.port), stunPort);
    }

    // --meet HOST[:PORT]: the default broker, a name or address with MQTT's port, and clear errors.
    void meet_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error"); // the start of the error, empty for none
        QTest::addColumn<QString>("meetHost");
        QTest::addColumn<int>("meetPort");
        const QString d = QString::fromLatin1(brindock::kDefaultMeetHost);
        QTest::newRow("default") << QStringList{} << QString() << d << 1883;
        QTest::newRow("name") << QStringList{"--meet", "mqtt.example.net"} << QString() << "mqtt.example.net"
                              << 1883;
        QTest::newRow("address and port")
            << QStringList{"--host", "--meet", "44.100.0.3:8883"} << QString() << "44.100.0.3" << 8883;
        // The error repeats the value and then a colon before the reason, so the empty text must
        // give "--meet : ". 70000 is above the highest port, 65535.
        for (const char* text :
             {"", ":1883", "mqtt.example.net:", "mqtt.example.net:0", "mqtt.example.net:70000",
              "mqtt example.net", "1.2.3", "[2001:db8::1]:1883", "mqtt_broker.net"})
            QTest::addRow("bad: \"%s\"", text) << QStringList{"--meet", QString::fromUtf8(text)}
                                               << "--meet " + QString::fromUtf8(text) + ": " << d << 1883;
        QTest::newRow("no value") << QStringList{"--meet"} << "--meet needs HOST[:PORT]" << d << 1883;
    }
    void meet()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QFETCH(QString, meetHost);
        QFETCH(int, meetPort);
        brindock::AppOptions options;
        const auto result = brindock::parseAppOptions(arguments, options);
        if (!error.isEmpty()) {
            QVERIFY(result);
            QVERIFY2(result->startsWith(error), qPrintable(*result));
            return;
        }
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
        QCOMPARE(options.meet.host, meetHost);
        QCOMPARE(int(options.meet.port), meetPort);
    }

    // --turn USER[:PASSWORD]@HOST[:PORT]: the password from the text or from the environment, and
    // errors that say what is wrong without ever holding the password.
    void turn_data()
    {
        // Only the value of --turn is in the table; turn() puts --host and --turn in front of it.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("environment"); // BRINDOCK_TURN_PASSWORD, empty: not set
        QTest::addColumn<QString>("error");          // the start of the error, empty for none
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("all given") << "alice:s3cret@turn.example.net:3479" << QByteArray() << QString()
                                   << "alice"
                                   << "s3cret"
                                   << "turn.example.net" << 3479;
        QTest::newRow("default port") << "alice:s3cret@44.100.0.1" << QByteArray() << QString() << "alice"
                                      << "s3cret"
                                      << "44.100.0.1" << 3478;
        // The user ends at the first colon and the host starts after the last @, so everything
        // between, here p@ss:w0rd, is the password.
        QTest::newRow("password with : and @")
            << "bob:p@ss:w0rd@turn.example.net" << QByteArray() << QString() << "bob"
            << "p@ss:w0rd"
            << "turn.example.net" << 3478;
        // Without a colon after the user there is no password in the text, and the variable
        // supplies it.
        QTest::newRow("password from the environment")
            << "carol@turn.example.net" << QByteArray("env-s3cret") << QString() << "carol"
            << "env-s3cret"
            << "turn.example.net" << 3478;
        QTest::newRow("given password before the environment")
            << "carol:given-s3cret@turn.example.net" << QByteArray("env-s3cret") << QString() << "carol"
            << "given-s3cret"
            << "turn.example.net" << 3478;
        const QString bad("--turn: ");
        QTest::newRow("no password anywhere")
            << "carol@turn.example.net" << QByteArray() << bad + "no password"
            << ""
            << ""
            << "" << 0;
        // A colon with nothing after it counts as a password given empty. The variable is set here
        // but must not fill the gap.
        QTest::newRow("empty password")
            << "carol:@turn.example.net" << QByteArray("env-s3cret") << bad + "no password"
            << ""
            << ""
            << "" << 0;
        QTest::newRow("no user") << ":s3cret@turn.example.net" << QByteArray() << bad + "no user"
                                 << ""
                                 << ""
                                 << "" << 0;
        // Without an @ the text cannot be split into user and host. The message must not repeat
        // the text, since it holds the password.
        QTest::newRow("no host") << "alice:s3cret" << QByteArray() << bad + "no USER@"
                                 << ""
                                 << ""
                                 << "" << 0;
        // The host is put between "host " and the colon, so an empty one leaves "host : no host".
        QTest::newRow("empty host") << "alice:s3cret@" << QByteArray() << bad + "host : no host"
                                    << ""
                                    << ""
                                    << "" << 0;
        QTest::newRow("bad port") << "alice:s3cret@turn.example.net:0" << QByteArray()
                                  << bad + "host turn.example.net:0: the port"
                                  << ""
                                  << ""
                                  << "" << 0;
        QTest::newRow("bad name") << "alice:s3cret@turn example" << QByteArray()
                                  << bad + "host turn example: not"
                                  << ""
                                  << ""
                                  << "" << 0;
        // 129 characters are already too many. The run of p is what the search for "pppppppp" in
        // turn() would find if the message repeated the password.
        QTest::newRow("password too long") << "alice:" + QString(129, 'p') + "@turn.example.net"
                                           << QByteArray() << bad + "the password is longer"
                                           << ""
                                           << ""
                                           << "" << 0;
        // The line break splits the password, so "s3cret" would not match a leaked copy; turn()
        // therefore looks for "s3c" too.
        QTest::newRow("control character")
            << "alice:s3c\nret@turn.example.net" << QByteArray() << bad + "the password holds"
            << ""
            << ""
            << "" << 0;
    }
    void turn()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, environment);
        QFETCH(QString, error);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(int, port);
        const QByteArray saved = qgetenv(brindock::kTurnPasswordVariable);
        // The variable is set or removed for every row, so a value in the environment of whoever
        // runs the tests cannot change the result.
        if (environment.isEmpty())
            qunsetenv(brindock::kTurnPasswordVariable);
        else
            qputenv(brindock::kTurnPasswordVariable, environment);
        brindock::AppOptions options;
        const auto result = brindock::parseAppOptions({"--host", "--turn", text}, options);
        // Put back before the first check, because a failing QVERIFY or QCOMPARE returns at once
        // and would leave the row's value for later tests. An empty saved value counts as not set.
        if (saved.isEmpty())
            qunsetenv(brindock::kTurnPasswordVariable);
        else
            qputenv(brindock::kTurnPasswordVariable, saved);
        if (!error.isEmpty()) {
            QVERIFY(result);
            QVERIFY2(result->startsWith(error), qPrintable(*result));
            QVERIFY2(result->contains("USER:PASSWORD@HOST[:PORT]"), qPrintable(*result));
            // Nothing of a password, given or from the environment, is in the error.
            for (const char* secret : {"s3cret", "p@ss", "pppppppp", "s3c"})
                QVERIFY2(!result->contains(QLatin1String(secret)), qPrintable(*result));
            // A refused --turn must not leave a half-filled relay behind.
            QVERIFY(!options.turn);
            return;
        }
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
        QVERIFY(options.turn);
        QCOMPARE(options.turn->user, user);
        QCOMPARE(options.turn->password, password);
        QCOMPARE(options.turn->host, host);
        QCOMPARE(int(options.turn->port), port);
        // What the program shows of the relay leaves the password out.
        QCOMPARE(options.turn->toString(), QStringLiteral("%1@%2:%3").arg(user, host).arg(port));
    }

    void noRelayUnlessNamed()
    {
        brindock::AppOptions options;
        QVERIFY(!brindock::parseAppOptions({"--host"}, options));
        QVERIFY(!options.turn);
        // The opposite of the check above: --turn without a value must return an error.
        QVERIFY(brindock::parseAppOptions({"--turn"}, options));
        QVERIFY(brindock::appUsage().contains(brindock::kTurnPasswordVariable));
    }

    void usageOffersWineOptionsOffWindowsOnly()
    {
        const QString usage = brindock::appUsage();
        QVERIFY(usage.contains("--headless") && usage.contains("--server ADDR"));
#ifdef Q_OS_WIN
        // Both option names start with --wine, so one search covers them.
        QVERIFY2(!usage.contains("--wine"), qPrintable(usage));
#else
        // "--wine CMD" is not part of "--wine-prefix DIR", so each option needs its own check.
        QVERIFY(usage.contains("--wine-prefix DIR") && usage.contains("--wine CMD"));
#endif
    }

    void usageNamesTheProgramAndWhereMoreIs()
    {
        const QString usage = brindock::appUsage("brindock-cli.exe");
        QVERIFY2(usage.startsWith("Usage: brindock-cli.exe [--headless] [--server ADDR]"), qPrintable(usage));
        // Seven spaces, the width of "Usage: ", line up the second form under the first.
        QVERIFY(usage.contains("\n       brindock-cli.exe --help | --version\n"));
        // Finds a default program name left in a usage line. "brindock-cli.exe [" does not match,
        // since a hyphen follows "brindock" there.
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
        // The literals are joined at compile time, so BRINDOCK_VERSION has to be a string literal.
        // The first line must be exactly this, with nothing after the version.
        QCOMPARE(lines.constFirst(), QString("Brindock " BRINDOCK_VERSION));
        // On a list, contains() compares whole lines, so the sentence must stand on a line of its
        // own, unwrapped.
        QVERIFY(lines.contains(
            "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>."));
        QVERIFY(lines.contains("There is NO WARRANTY, to the extent permitted by law."));
    }

    void winePrefixOrder()
    {
        const QByteArray saved = qgetenv("WINEPREFIX");
        qputenv("WINEPREFIX", "/srv/games/prefix/");
        // WINEPREFIX is set at this point, and the given path still wins.
        QCOMPARE(brindock::resolveWinePrefix("/given/pfx"), QString("/given/pfx"));
        // An empty argument falls back to WINEPREFIX, and the slash at its end is dropped.
        QCOMPARE(brindock::resolveWinePrefix(QString()), QString("/srv/games/prefix"));
        qunsetenv("WINEPREFIX");
        // With neither an argument nor the variable, .wine in the home directory is used.
        QCOMPARE(brindock::resolveWinePrefix(QString()), QDir::home().filePath(".wine"));
        // A relative path is resolved against the current directory, so the result is absolute.
        QCOMPARE(brindock::resolveWinePrefix("relative/pfx"),
                 QDir::current().absoluteFilePath("relative/pfx"));
        // The variable is already unset here, so only a value that was there before has to be put
        // back.
        if (!saved.isEmpty())
            qputenv("WINEPREFIX", saved);
    }
};

// Runs the slots without a GUI application object, so no display is needed. The .moc include after
// it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAppOptions)
#include "test_app_options.moc"
