#include "discovery/server_address.h"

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
        server.addressFor(text);
        if (auto report = server.takeFailureReport(text))
            return report;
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
        QTest::newRow("four digits") << "1.2.3.0004"
                                     << "";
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
        QTest::newRow("half-typed address") << "10.0." << false;
        QTest::newRow("all digits") << "10.0.0.1234" << false;
        QTest::newRow("empty label") << "a..b" << false;
        QTest::newRow("leading hyphen") << "-a.b" << false;
        QTest::newRow("trailing hyphen") << "a-.b" << false;
        QTest::newRow("blank") << "my host" << false;
        QTest::newRow("port") << "host:6112" << false;
        QTest::newRow("underscore") << "my_host" << false;
        QTest::newRow("only a dot") << "." << false;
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
        const auto address = server.addressFor(QStringLiteral("127.0.0.2"));
        QVERIFY(address);
        QCOMPARE(*address, QHostAddress(QStringLiteral("127.0.0.2")));
        QCOMPARE(server.knownAddress(QStringLiteral("127.0.0.2")), address);
        QVERIFY(!server.knownAddress(QStringLiteral("127.0.0.3")));
    }

    void nameResolvesOnTheLoop()
    {
        ServerAddress server;
        QSignalSpy finished(&server, &ServerAddress::lookupFinished);
        QVERIFY(!server.addressFor(QStringLiteral("localhost")));
        QVERIFY(!server.knownAddress(QStringLiteral("localhost")));
        QVERIFY(finished.wait(10000));
        const auto address = server.knownAddress(QStringLiteral("localhost"));
        QVERIFY(address);
        QCOMPARE(*address, QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(!server.takeFailureReport(QStringLiteral("localhost")));
    }

    void failureIsGivenOnce()
    {
        ServerAddress server;
        QSignalSpy finished(&server, &ServerAddress::lookupFinished);
        const QString name = QStringLiteral("no-such-host.invalid");
        QVERIFY(!server.addressFor(name));
        QVERIFY(!server.takeFailureReport(name)); // not while the lookup runs
        QVERIFY(finished.wait(20000));
        QVERIFY(!server.addressFor(name));
        const auto report = waitForReport(server, name);
        QVERIFY(report->contains(name));
        QVERIFY(!server.takeFailureReport(name));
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
        QCOMPARE(finished.size(), 1);
        QTest::qWait(ServerAddress::kRetryAfterFailureMs);
        server.addressFor(name);
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 2);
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
        for (int length = 4; length <= typed.size(); ++length) {
            const QString text = typed.left(length) + QStringLiteral(".invalid");
            for (int scan = 0; scan < 3; ++scan) {
                server.addressFor(text);
                QVERIFY(!server.takeFailureReport(text));
                QTest::qWait(100);
            }
        }
        QVERIFY(finished.size() > 0);
        // Held, the last one is reported.
        const QString last = typed + QStringLiteral(".invalid");
        QVERIFY(waitForReport(server, last));
    }

    void changedTextDropsTheOldAnswer()
    {
        ServerAddress server;
        QSignalSpy finished(&server, &ServerAddress::lookupFinished);
        QVERIFY(!server.addressFor(QStringLiteral("localhost")));
        // The box changes before the answer comes: the answer is not taken for the new text.
        QVERIFY(server.addressFor(QStringLiteral("127.0.0.2")));
        QTest::qWait(300);
        QCOMPARE(*server.knownAddress(QStringLiteral("127.0.0.2")),
                 QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY(!server.knownAddress(QStringLiteral("localhost")));
        QVERIFY(finished.isEmpty());
    }

    void halfTypedIsNeitherLookedUpNorReported()
    {
        ServerAddress server;
        QSignalSpy finished(&server, &ServerAddress::lookupFinished);
        QVERIFY(!server.addressFor(QStringLiteral("10.0.")));
        QTest::qWait(200);
        QVERIFY(finished.isEmpty());
        QVERIFY(!server.takeFailureReport(QStringLiteral("10.0.")));
    }

    void sameAddressIgnoresMapping()
    {
        QVERIFY(sameAddress(QHostAddress(QStringLiteral("127.0.0.2")),
                            QHostAddress(QStringLiteral("::ffff:127.0.0.2"))));
        QVERIFY(!sameAddress(QHostAddress(QStringLiteral("127.0.0.2")),
                             QHostAddress(QStringLiteral("127.0.0.3"))));
        QVERIFY(!sameAddress(QHostAddress(), QHostAddress()));
    }
};

QTEST_GUILESS_MAIN(TestServerAddress)
#include "test_server_address.moc"
