// The Wine prefix backend against real Wine: what brindock writes, Wine reads back, and the other way
// round, with and without a wineserver running for the prefix.

#include "base/error.h"
#include "form_fixture.h"
#include "game/registry/registry_access.h"
#include "game/registry/wine_registry.h"
#include "game/registry/wine_server_probe.h"
#include "game/registry/wine_server_writer.h"
#include "wine_scratch.h"

#include <QSignalSpy>
#include <QTest>
#include <csignal>

using namespace brindock;

namespace
{

const QString kWc3 = QStringLiteral("\\Software\\Blizzard Entertainment\\Warcraft III");
const QString kString = kWc3 + QStringLiteral("\\String");
const QString kGameplay = kWc3 + QStringLiteral("\\Gameplay");
QString hkcu(const QString& key)
{
    return QStringLiteral("HKCU") + key;
}
// Non-ASCII of every width: Latin-1, the BMP beyond it, and a character outside the BMP.
const QString kName = QString::fromUtf8("Gr\xc3\xb6\xc3\x9f"
                                        "e\xe2\x82\xac\xf0\x9f\x98\x80 \"q\" \\b");
const QString kPath = QString::fromUtf8("C:\\Spiele\\W\xc3\xa4rcraft III\\Frozen Throne.exe");

QString regText(const QString& s)
{
    return QString(s)
        .replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("\""), QLatin1String("\\\""));
}

} // namespace

class TestWineRoundTrip : public QObject
{
    Q_OBJECT
    WineScratch m_wine;
    std::unique_ptr<winereg::WineRegistry> m_registry;

private slots:
    void initTestCase()
    {
        QString why;
        if (!m_wine.create(&why))
            QSKIP(qPrintable(why));
        m_registry = std::make_unique<winereg::WineRegistry>(m_wine.prefix(), WineScratch::wine());
    }

    void brindockWritesWineReads()
    {
        QVERIFY(!winereg::wineServerRunning(m_wine.prefix()));
        {
            RegistryAccess reg(*m_registry);
            QVERIFY(reg.OpenKey(kGameplay));
            reg.WriteInteger(QStringLiteral("netgameport"), 6110);
        }
        {
            RegistryAccess reg(*m_registry);
            QVERIFY(reg.OpenKey(kString));
            reg.WriteString(QStringLiteral("userlocal"), kName);
        }
        QVERIFY(!m_registry->busy()); // no server: the file itself was written
        QCOMPARE(m_wine.query(hkcu(kGameplay), QStringLiteral("netgameport")),
                 QStringList({QStringLiteral("REG_DWORD"), QStringLiteral("0x17de")}));
        QCOMPARE(m_wine.query(hkcu(kString), QStringLiteral("userlocal")).value(0), QStringLiteral("REG_SZ"));
        QVERIFY2(m_wine.exportKey(hkcu(kString))
                     .contains(QStringLiteral("\"userlocal\"=\"") + regText(kName) + "\""),
                 qPrintable(m_wine.exportKey(hkcu(kString))));
        QVERIFY(m_wine.waitServerGone()); // the server started by the queries saves the file on its way out
    }

    void wineWritesBrindockReads()
    {
        QCOMPARE(m_wine.importText(
                     QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER") + kWc3 +
                     "]\r\n\"ProgramX\"=\"" + regText(kPath) +
                     "\"\r\n\"Installpath\"=\"C:\\\\Games\"\r\n\r\n"
                     "[HKEY_CURRENT_USER" +
                     kString +
                     "]\r\n\"userlocal\"=hex(2):" + "25,00,55,00,53,00,45,00,52,00,25,00,00,00\r\n"),
                 0);
        QVERIFY(m_wine.run({"reg", "add", hkcu(kGameplay), "/v", "netgameport", "/t", "REG_DWORD", "/d",
                            "6112", "/f"}) == 0);
        QVERIFY(m_wine.waitServerGone());
        RegistryAccess reg(*m_registry);
        QVERIFY(reg.OpenKey(kWc3));
        QCOMPARE(reg.ReadString(QStringLiteral("ProgramX")), kPath);
        QCOMPARE(reg.ReadString(QStringLiteral("Installpath")), QStringLiteral("C:\\Games"));
        QVERIFY(reg.OpenKey(kString));
        QCOMPARE(reg.ReadString(QStringLiteral("userlocal")), QStringLiteral("%USER%")); // not expanded
        QVERIFY(reg.OpenKey(kGameplay));
        try {
            reg.ReadString(QStringLiteral("netgameport"));
            QFAIL("a number read as a string");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid data type for 'netgameport'"));
        }
    }

    // While the game runs, its wineserver holds the registry: writes go through it, and reach the
    // file when it saves.
    void throughARunningServer()
    {
        QVERIFY(m_wine.startServer());
        QVERIFY(winereg::wineServerRunning(m_wine.prefix()));
        const int runsBefore = m_registry->serverWriter().runsStarted();
        const QByteArray fileBefore = [&] {
            QFile f(m_wine.userReg());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        {
            RegistryAccess reg(*m_registry);
            QVERIFY(reg.OpenKey(kGameplay));
            reg.WriteInteger(QStringLiteral("netgameport"), 6110);
            QVERIFY(m_registry->busy()); // handed over, not waited for
        }
        // Keystrokes in the name box: each writes the whole text; the last one wins.
        QString typed;
        for (const QChar c : QStringLiteral("Arthas") + kName) {
            typed += c;
            RegistryAccess reg(*m_registry);
            QVERIFY(reg.OpenKey(kString));
            reg.WriteString(QStringLiteral("userlocal"), typed);
            QCOMPARE(reg.ReadString(QStringLiteral("userlocal")), typed); // reads see what was handed over
        }
        {
            RegistryAccess reg(*m_registry);
            QVERIFY(reg.OpenKey(kWc3 + QStringLiteral("\\NewWhileRunning")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_registry->busy(), 60000);
        const int runs = m_registry->serverWriter().runsStarted() - runsBefore;
        QVERIFY2(runs >= 2 && runs < typed.size(), qPrintable(QString::number(runs))); // coalesced
        QFile f(m_wine.userReg());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), fileBefore); // the file was not edited behind the server's back

        QCOMPARE(m_wine.query(hkcu(kGameplay), "netgameport"), QStringList({"REG_DWORD", "0x17de"}));
        QVERIFY(m_wine.exportKey(hkcu(kString)).contains("\"userlocal\"=\"" + regText(typed) + "\""));
        const QString created = m_wine.exportKey(hkcu(kWc3 + "\\NewWhileRunning"));
        QVERIFY2(created.contains("NewWhileRunning]") && !created.contains("@="), qPrintable(created));

        // and what Wine writes meanwhile, brindock reads once the server has saved
        QCOMPARE(m_wine.run({"reg", "add", hkcu(kWc3), "/v", "ProgramX", "/t", "REG_SZ", "/d",
                             "C:\\Running\\war3.exe", "/f"}),
                 0);
        QVERIFY(m_wine.stopServer());
        QVERIFY(!winereg::wineServerRunning(m_wine.prefix()));
        winereg::WineRegistry fresh(m_wine.prefix(), WineScratch::wine()); // nothing remembered
        RegistryAccess reg(fresh);
        QVERIFY(reg.OpenKey(kWc3));
        QCOMPARE(reg.ReadString("ProgramX"), QStringLiteral("C:\\Running\\war3.exe"));
        QVERIFY(reg.OpenKey(kString));
        QCOMPARE(reg.ReadString("userlocal"), typed);
    }

    // However the program is told to end, the game's port goes back to 6112, also when the change has
    // to go through a running wineserver.
    void headlessEndPutsThePortBack_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("server");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM, wineserver running") << int(SIGTERM) << true;
        QTest::newRow("SIGHUP, wineserver running") << int(SIGHUP) << true;
    }
    void headlessEndPutsThePortBack()
    {
        QFETCH(int, signal);
        QFETCH(bool, server);
        if (server)
            QVERIFY(m_wine.startServer());
        auto fileValue = [&] {
            winereg::WineRegistry fresh(m_wine.prefix(), WineScratch::wine());
            return fresh
                .read({"Software", "Blizzard Entertainment", "Warcraft III", "Gameplay"}, "netgameport")
                .value;
        };
        QProcess brindock;
        QByteArray out;
        connect(&brindock, &QProcess::readyReadStandardOutput,
                [&] { out += brindock.readAllStandardOutput(); });
        brindock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        brindock.start(qEnvironmentVariable("BRINDOCK_BUILD_DIR") + "/brindock",
                       {"--headless", "--wine-prefix", m_wine.prefix(), "--wine", WineScratch::wine()});
        QVERIFY(brindock.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("Welcome"), 20000);
        if (server)
            QTRY_COMPARE_WITH_TIMEOUT(m_wine.query(hkcu(kGameplay), "netgameport").value(1),
                                      QStringLiteral("0x17de"), 20000);
        else
            QCOMPARE(fileValue(), reg::dwordValue(6110));
        ::kill(pid_t(brindock.processId()), signal);
        QVERIFY(brindock.waitForFinished(30000));
        QCOMPARE(brindock.exitStatus(), QProcess::NormalExit);
        QCOMPARE(brindock.exitCode(), 0);
        if (server) {
            // arrived before the program ended, so the running game sees it at once
            QCOMPARE(m_wine.query(hkcu(kGameplay), "netgameport"), QStringList({"REG_DWORD", "0x17e0"}));
            QVERIFY(m_wine.stopServer());
        }
        QCOMPARE(fileValue(), reg::dwordValue(6112));
    }

    // A wine that cannot run: the failure is reported, not lost.
    void aFailedServerWriteIsReported()
    {
        QVERIFY(m_wine.startServer());
        winereg::WineRegistry broken(m_wine.prefix(), QStringLiteral("/nonexistent/wine"));
        QSignalSpy failed(&broken.serverWriter(), &winereg::ServerWriter::failed);
        RegistryAccess reg(broken);
        QVERIFY(reg.OpenKey(kGameplay));
        reg.WriteInteger("netgameport", 6112);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().first().toStringList(), QStringList{"netgameport"});
        QVERIFY(failed.first().at(1).toString().contains("/nonexistent/wine"));

        // In the window, the late failure is shown as the standard error report.
        brindock::AppOptions options = testOptions();
        options.winePrefix = m_wine.prefix();
        options.wineCommand = QStringLiteral("/nonexistent/wine");
        auto form = makeTestForm(options);
        QStringList shown;
        for (int box = 0; box < 2; ++box) { // the name written back, then the port
            QTRY_COMPARE_WITH_TIMEOUT(openErrorBoxes().size(), 1, 10000);
            shown << openErrorBoxes().first()->text();
            closeErrorBoxes();
        }
        // Each with the reason.
        const QString why =
            ": the Wine command \"/nonexistent/wine\" could not be started (execve: No such file or "
            "directory)";
        QCOMPARE(shown, QStringList({"Failed to set data for 'userlocal'" + why,
                                     "Failed to set data for 'netgameport'" + why}));
        QVERIFY(m_wine.stopServer());
    }
};

BRINDOCK_GUI_TEST_MAIN(TestWineRoundTrip)
#include "test_wine_roundtrip.moc"
