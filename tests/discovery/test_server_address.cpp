/*
 * Checks how the text of the Server IP box becomes an IPv4 address, a host name to look up, or a
 * report of why it is neither. The parsing and wording functions are tested with rows of text,
 * while ServerAddress is driven as the scan drives it: addressFor() is called again and again with
 * the current text, lookupFinished marks the end of a lookup, and takeFailureReport() hands out a
 * failure once. Lookups end on the event loop, so the tests must wait with qWait() or a signal
 * spy, in real time. What ServerAddress holds belongs to one text, and a changed text starts over.
 * Tests that need a prepared hosts file or network interface skip themselves where there is none.
 */
#include "../sockets/private_routes.h"
#include "discovery/server_address.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace brindock::discovery;

namespace
{

// Asks for the report at every scan until it comes; it is given only once, so no QTRY here.
std::optional<QString> waitForReport(ServerAddress& server, const QString& text, int ms = 20000)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        // Asking again with the same text is what keeps it held and lets a failure become due, so
        // this call must come before the report is taken.
        server.addressFor(text);
        // Taking the report uses it up, so it is returned at once; a second call to check it would
        // find nothing.
        if (auto report = server.takeFailureReport(text))
            return report;
        // qWait() runs the event loop, without which a lookup's result would never arrive.
        QTest::qWait(20);
    }
    return std::nullopt;
}

} // namespace

class TestServerAddress : public QObject
{
    Q_OBJECT
private slots:
    void dotted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "127.0.0.2"
                               << "127.0.0.2";
        QTest::newRow("public") << "203.0.113.77"
                                << "203.0.113.77";
        // 010 must give 10. Read as octal, as some address parsers do, it would be 8.
        QTest::newRow("leading zeros are decimal") << "010.001.000.009"
                                                   << "10.1.0.9";
        QTest::newRow("largest") << "255.255.255.255"
                                 << "255.255.255.255";
        QTest::newRow("half-typed") << "10.0."
                                    << "";
        QTest::newRow("three parts") << "10.0.0"
                                     << "";
        QTest::newRow("one number") << "167772161"
                                    << "";
        QTest::newRow("five parts") << "1.2.3.4.5"
                                    << "";
        QTest::newRow("too large") << "1.2.3.256"
                                   << "";
        // The part is refused for its length, though its value, 4, is in range.
        QTest::newRow("four digits") << "1.2.3.0004"
                                     << "";
        // A general number parser would take +4 as 4, so digits have to be checked for themselves.
        QTest::newRow("sign") << "1.2.3.+4"
                              << "";
        QTest::newRow("blank") << "1.2.3. 4"
                               << "";
        QTest::newRow("ipv6") << "::1"
                              << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void dotted()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        const auto parsed = parseDottedIPv4(text);
        // An empty address column means that the text must be refused.
        QCOMPARE(parsed.has_value(), !address.isEmpty());
        if (parsed)
            QCOMPARE(parsed->toString(), address);
    }

    void hostName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isName");
        QTest::newRow("single label") << "gamebox" << true;
        QTest::newRow("vpn name") << "friday-lan.tail0c1d.ts.net" << true;
        QTest::newRow("trailing dot") << "host.example." << true;
        QTest::newRow("digits first") << "3com.example" << true;
        // A trailing dot is fine in host.example., so it is the all-number labels that rule this
        // out. Without that rule an address still being typed would be looked up as a name.
        QTest::newRow("half-typed address") << "10.0." << false;
        QTest::newRow("all digits") << "10.0.0.1234" << false;
        QTest::newRow("empty label") << "a..b" << false;
        QTest::newRow("leading hyphen") << "-a.b" << false;
        QTest::newRow("trailing hyphen") << "a-.b" << false;
        QTest::newRow("blank") << "my host" << false;
        QTest::newRow("port") << "host:6112" << false;
        QTest::newRow("underscore") << "my_host" << false;
        QTest::newRow("only a dot") << "." << false;
        // DNS allows at most 63 characters in a label, so this row and the next stand on both
        // sides of the limit.
        QTest::newRow("label of 64") << QString(64, QLatin1Char('a')) << false;
        QTest::newRow("label of 63") << QString(63, QLatin1Char('a')) << true;
        QTest::newRow("non-ascii") << QString::fromUtf8("höst") << false;
    }
    void hostName()
    {
        QFETCH(QString, text);
        QFETCH(bool, isName);
        QCOMPARE(isHostName(text), isName);
    }

    void dottedNeedsNoLookup()
    {
        ServerAddress server;
        // The event loop has not run between construction and this call, so the address must come
        // straight from the text.
        const auto address = server.addressFor(QStringLiteral("127.0.0.2"));
        QVERIFY(address);
        QCOMPARE(*address, QHostAddress(QStringLiteral("127.0.0.2")));
        QCOMPARE(server.knownAddress(QStringLiteral("127.0.0.2")), address);
        QVERIFY(!server.knownAddress(QStringLiteral("127.0.0.3")));
    }

    void nameResolvesOnTheLoop()
    {
        // The test's namespace names the remote host at 127.0.0.2 (tests/support/netns-run.sh).
        const QString name = QStringLiteral("remote-host.test");
        const QHostAddress remote(QStringLiteral("127.0.0.2"));
        // This blocking lookup first finds out whether the name is known on this machine. With no
        // result, value(0) gives a null address, which differs from remote and leads to the skip.
        if (QHostInfo::fromName(name).addresses().value(0) != remote)
            QSKIP("remote-host.test is not known here: no private mount namespace for the test's hosts file");
        ServerAddress server;
        QSignalSpy finished(&server, &ServerAddress::lookupFinished);
        // The first call only starts the lookup, so neither call has an address until the loop has
        // run.
        QVERIFY(!server.addressFor(name));
        QVERIFY(!server.knownAddress(name));
        QVERIFY(finished.wait(10000));
        const auto address = server.knownAddress(name);
        QVERIFY(address);
        QCOMPARE(*address, remote);
        // A lookup that succeeds leaves no report behind.
        QVERIFY(!server.takeFailureReport(name));
    }

    // This computer is no game server, however it is written: no address, and one report that says
    // so, naming the address when the text is a name.
    void thisComputerIsNoServer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("told");
        const QString is =
            QStringLiteral("The game server \"%1\" is this computer%2: Brindock would find and "
                           "join itself, not a game. Give the address of the computer that "
                           "hosts the game");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << is.arg(QStringLiteral("127.0.0.1"), QStringLiteral(""));
        QTest::newRow("leading zeros")
            << "127.000.000.001" << is.arg(QStringLiteral("127.000.000.001"), QStringLiteral(" (127.0.0.1)"));
        QTest::newRow("any address") << "0.0.0.0" << is.arg(QStringLiteral("0.0.0.0"), QStringLiteral(""));
        QTest::newRow("localhost") << "localhost"
                                   << is.arg(QStringLiteral("localhost"), QStringLiteral(" (127.0.0.1)"));
        QTest::newRow("an interface's address")
            << "10.77.0.9" << is.arg(QStringLiteral("10.77.0.9"), QStringLiteral(""));
    }
    void thisComputerIsNoServer()
    {
        QFETCH(QString, text);
        QFETCH(QString, told);
        // The guard is filled only once the address has been added, and it then removes the
        // address on each way out, including the early return of a failed QVERIFY.
        std::optional<QScopeGuard<std::function<void()>>> removeAddress;
        if (text == QStringLiteral("10.77.0.9")) {
            // The order matters: the ip command runs only if the namespace is private, so the
            // machine's own loopback interface is left alone.
            if (!PrivateRoutes::namespaceIsPrivate() ||
                QProcess::execute("ip", {"addr", "add", "10.77.0.9/32", "dev", "lo"}) != 0)
                QSKIP("no private network namespace to give an interface a test address");
            removeAddress.emplace([] {
                QProcess::execute("ip", {"addr", "del", "10.77.0.9/32", "dev", "lo"});
            });
        }
        // Made after the interface has its test address, so the address is there whenever the
        // server looks at the interfaces.
        ServerAddress server;
        const auto report = waitForReport(server, text);
        QVERIFY(report);
        QCOMPARE(*report, told);
        // The refusal lasts after the report has been taken: still no address, and no second
        // report.
        QVERIFY(!server.addressFor(text));
        QVERIFY(!server.takeFailureReport(text));
        // Another loopback address is not where Brindock listens: it stays a server.
        QVERIFY(server.addressFor(QStringLiteral("127.0.0.2")));
    }

    void failureIsGivenOnce()
    {
        ServerAddress server;
        QSignalSpy finished(&server, &ServerAddress::lookupFinished);
        // The .invalid domain is reserved and never resolves, so this lookup fails wherever the
        // test runs.
        const QString name = QStringLiteral("no-such-host.invalid");
        QVERIFY(!server.addressFor(name));
        QVERIFY(!server.takeFailureReport(name)); // not while the lookup runs
        QVERIFY(finished.wait(20000));
        QVERIFY(!server.addressFor(name));
        // The end of the lookup alone need not make the report due, as the text must also have
        // been held for a while, so it is polled for.
        const auto report = waitForReport(server, name);
        QVERIFY(report->contains(name));
        QVERIFY(!server.takeFailureReport(name));
        // Another scan of the same failed name must not bring the report back.
        QVERIFY(!server.addressFor(name));
        QVERIFY(!server.takeFailureReport(name));
    }

    void failedNameIsTriedAgainWithoutANewReport()
    {
        ServerAddress server;
        QSignalSpy finished(&server, &ServerAddress::lookupFinished);
        const QString name = QStringLiteral("no-such-host.invalid");
        server.addressFor(name);
        QVERIFY(finished.wait(20000));
        QVERIFY(waitForReport(server, name));
        // Not before the pause is over.
        server.addressFor(name);
        QTest::qWait(200);
        // Still one finished lookup: scanning the name again right after the failure did not start
        // a second one.
        QCOMPARE(finished.size(), 1);
        // Once this wait is over, the retry pause, which began with the failure, has surely
        // passed. The retry itself starts only with the next addressFor().
        QTest::qWait(ServerAddress::kRetryAfterFailureMs);
        server.addressFor(name);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 2);
        // The second failure of the same text is silent, since its report was already taken.
        QVERIFY(!server.takeFailureReport(name));
        // A new text is a new name: its failure is reported again.
        server.addressFor(QStringLiteral("other-missing-host.invalid"));
        QVERIFY(finished.wait(20000));
        QVERIFY(waitForReport(server, QStringLiteral("other-missing-host.invalid")));
    }

    void nameBeingTypedIsNotReported()
    {
        ServerAddress server;
        QSignalSpy finished(&server, &ServerAddress::lookupFinished);
        // Each text stays in the box for a scan or two; their lookups fail, none is reported.
        const QString typed = QStringLiteral("nosuchhost");
        // Gives seven texts, from nosu.invalid to nosuchhost.invalid, each scanned three times 100
        // ms apart. That is about 300 ms each, which must stay shorter than the time a text is
        // held before it is reported.
        for (int length = 4; length <= typed.size(); ++length) {
            const QString text = typed.left(length) + QStringLiteral(".invalid");
            for (int scan = 0; scan < 3; ++scan) {
                server.addressFor(text);
                QVERIFY(!server.takeFailureReport(text));
                QTest::qWait(100);
            }
        }
        // Shows that lookups did end during the typing, so the missing reports above are not just
        // due to nothing having run.
        QVERIFY(finished.size() > 0);
        // Held, the last one is reported.
        const QString last = typed + QStringLiteral(".invalid");
        QVERIFY(waitForReport(server, last));
    }

    void changedTextDropsTheOldAnswer()
    {
        ServerAddress server;
        QSignalSpy finished(&server, &ServerAddress::lookupFinished);
        // The loop does not run before the next call, so this lookup is still open when the text
        // changes.
        QVERIFY(!server.addressFor(QStringLiteral("localhost")));
        // The box changes before the answer comes: the answer is not taken for the new text.
        QVERIFY(server.addressFor(QStringLiteral("127.0.0.2")));
        // Gives the dropped lookup time to come back, so that a late answer could do its harm here
        // if it were still taken.
        QTest::qWait(300);
        QCOMPARE(*server.knownAddress(QStringLiteral("127.0.0.2")),
                 QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(!server.knownAddress(QStringLiteral("localhost")));
        // The dropped lookup does not even send lookupFinished; a listener hears only of the
        // current text.
        QVERIFY(finished.isEmpty());
    }

    void halfTypedIsNeitherLookedUpNorReported()
    {
        ServerAddress server;
        QSignalSpy finished(&server, &ServerAddress::lookupFinished);
        QVERIFY(!server.addressFor(QStringLiteral("10.0.")));
        // Short on purpose: a text that is no address does get a report once held for
        // kReportAfterUnchangedMs, as notAnAddressIsReportedOnceHeld shows, so a much longer wait
        // would test something else.
        QTest::qWait(200);
        QVERIFY(finished.isEmpty());
        QVERIFY(!server.takeFailureReport(QStringLiteral("10.0.")));
    }

    void notAnAddressIsExplained_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("address with port")
            << "1.2.3.4:6112"
            << "The game server \"1.2.3.4:6112\" has a port: the port is always 6112, so only the address "
               "goes in the Server IP box (1.2.3.4)";
        // Any port gets the same explanation, not just 6112, and the part before the colon is
        // offered as the text to type.
        QTest::newRow("name with port")
            << "host.example:6113"
            << "The game server \"host.example:6113\" has a port: the port is always 6112, so only the "
               "address goes in the Server IP box (host.example)";
        QTest::newRow("underscore") << "my_host"
                                    << "The game server \"my_host\" holds \"_\", which no address or host "
                                       "name may hold: a name has only letters, digits, hyphens and dots";
        QTest::newRow("non-ascii") << QStringLiteral("h\u00f6st")
                                   << QStringLiteral(
                                          "The game server \"h\u00f6st\" holds \"\u00f6\", which no "
                                          "address or host name may hold: a name has only letters, "
                                          "digits, hyphens and dots");
        // IPv6 has to be recognized before the port rule, or the colons in these texts would be
        // taken for a port. The bracketed form with a port and the IPv4-mapped form get the same
        // reason.
        for (const char* ipv6 : {"::1", "2001:db8::7", "[2001:db8::7]:6112", "::ffff:10.0.0.5"})
            QTest::addRow("IPv6 %s", ipv6)
                << ipv6
                << QStringLiteral("The game server \"%1\" is an IPv6 address: the game finds and joins LAN "
                                  "games over IPv4 only, so give the host's IPv4 address")
                       .arg(QLatin1String(ipv6));
        // The tab is written as \t in the report, so the player can see what has to be removed.
        QTest::newRow("tab before") << "\t10.0.0.5"
                                    << "The game server \"\\t10.0.0.5\" begins or ends with a blank or tab: "
                                       "remove it";
        QTest::newRow("tab after") << "10.0.0.5\t"
                                   << "The game server \"10.0.0.5\\t\" begins or ends with a blank or tab: "
                                      "remove it";
        QTest::newRow("blank inside") << "127.0. 0.2"
                                      << "The game server \"127.0. 0.2\" has a blank inside it: remove it";
        QTest::newRow("only a blank")
            << " "
            << "The Server IP box holds only blanks: type the game host's IPv4 address or name";
        // With no character that is wrong in itself, the text gets the general explanation. The
        // next row does too, since 256 is one past the largest part.
        QTest::newRow("half-typed") << "10.0."
                                    << "The game server \"10.0.\" is neither an IPv4 address (four numbers "
                                       "from 0 to 255, such as 203.0.113.7) nor a host name";
        QTest::newRow("part too large") << "1.2.3.256"
                                        << "The game server \"1.2.3.256\" is neither an IPv4 address (four "
                                           "numbers from 0 to 255, such as 203.0.113.7) nor a host name";
        // The escape character is spelled out as \x1b, so the report never carries the raw control
        // character. Only the first wrong character is named, though the bracket after it is not
        // allowed either.
        QTest::newRow("escape in the text") << "a\x1b[2Jb"
                                            << "The game server \"a\\x1b[2Jb\" holds \"\\x1b\", which no "
                                               "address or host name may hold: a name has only letters, "
                                               "digits, hyphens and dots";
    }
    void notAnAddressIsExplained()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        // Makes sure that the row fits: a reason is asked for only when the text is neither an
        // address nor a name.
        QVERIFY(!parseDottedIPv4(text) && !isHostName(text));
        QCOMPARE(whyNotAnAddress(text), reason);
    }

    // The text stays in the box a moment before it is told, once; a new text is told again.
    void notAnAddressIsReportedOnceHeld()
    {
        ServerAddress server;
        const QString text = QStringLiteral("1.2.3.4:6112");
        QElapsedTimer held;
        // Started before the first addressFor(), so the time measured here is never shorter than
        // the time the server has held the text, and a slow machine cannot fail the check below.
        held.start();
        QVERIFY(!server.addressFor(text));
        // Nothing needs looking up here, yet the report still waits until the text has been held.
        QVERIFY(!server.takeFailureReport(text));
        const auto report = waitForReport(server, text);
        QVERIFY(report);
        QVERIFY(held.elapsed() >= ServerAddress::kReportAfterUnchangedMs);
        QVERIFY(report->contains(QStringLiteral("the port is always 6112")));
        QVERIFY(!server.addressFor(text));
        QVERIFY(!server.takeFailureReport(text));
        QTest::qWait(200);
        QVERIFY(!server.takeFailureReport(text));
        // The same server is used on, to show that a report given for one text does not silence
        // the next.
        const auto other = waitForReport(server, QStringLiteral("my_host"));
        QVERIFY(other);
        QVERIFY(other->contains(QStringLiteral("\"my_host\"")));
    }

    void sameAddressIgnoresMapping()
    {
        QVERIFY(sameAddress(QHostAddress(QStringLiteral("127.0.0.2")),
                            QHostAddress(QStringLiteral("::ffff:127.0.0.2"))));
        QVERIFY(!sameAddress(QHostAddress(QStringLiteral("127.0.0.2")),
                             QHostAddress(QStringLiteral("127.0.0.3"))));
        // Two null addresses do not match, so a missing address is never taken for a known host.
        QVERIFY(!sameAddress(QHostAddress(), QHostAddress()));
    }
};

// Sets up a QCoreApplication without a GUI, whose event loop the lookups, qWait() and the signal
// spies depend on.
QTEST_GUILESS_MAIN(TestServerAddress)
#include "test_server_address.moc"
