// The main window's host mode and the Host window, on the real ports: the joining side really off
// while hosting (its endpoints closed, the game's port free for the host's game, the timer stopped,
// the port setting 6112) and back as at start when host mode ends, by each way it can end.
#include "base/ports.h"
#include "base/scan_periods.h"
#include "form_fixture.h"
#include "form_inspector.h"
#include "game/registry/game_registry.h"
#include "game/registry/registry_backend.h"
#include "host/host_session.h"
#include "host/host_status_text.h"
#include "link/join_code.h"
#include "link_state.h"
#include "mainwin/controls/qt_color.h"
#include "mainwin/host_window.h"
#include "under_wine.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <algorithm>
#include <cmath>

using brindock::kGamePort;
using brindock::kProbePort;
using brindock::kRelayPort;
using brindock::kSearchPort;

namespace
{

// A Wine prefix with the registry file a fresh Wine writes; under Wine the program uses the Windows
// registry of the test's own scratch prefix instead.
struct GamePrefix {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("pfx")); }
    GamePrefix()
    {
        QDir(dir.path()).mkpath(QStringLiteral("pfx"));
        QFile::copy(qEnvironmentVariable("BRINDOCK_SOURCE_DIR") +
                        QStringLiteral("/tests/game/registry/data/wine8-fresh-user.reg"),
                    path() + QStringLiteral("/user.reg"));
    }
    brindock::AppOptions options() const
    {
        brindock::AppOptions o = testOptions();
        o.winePrefix = path();
        return o;
    }
};

// The game's network port setting as the game would read it, or -1 when there is none.
qint64 netPort(brindock::reg::Backend& registry)
{
    auto key = registry.openKey(u"Software\\Blizzard Entertainment\\Warcraft III\\Gameplay");
    if (!key)
        return -1;
    const brindock::reg::Lookup found = key->read(u"netgameport");
    if (found.status != brindock::reg::Lookup::Status::Found || found.value.type != brindock::reg::kDword ||
        found.value.data.size() != 4)
        return -1;
    const auto& d = found.value.data;
    return qint64(d[0]) | qint64(d[1]) << 8 | qint64(d[2]) << 16 | qint64(d[3]) << 24;
}

// The relative luminance of a colour (WCAG 2), and the contrast ratio of two.
double luminance(const QColor& colour)
{
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool udpBindable(const QHostAddress& address, quint16 port)
{
    QUdpSocket probe;
    return probe.bind(address, port, QAbstractSocket::DontShareAddress);
}

bool tcpListenable(const QHostAddress& address, quint16 port)
{
    QTcpServer probe;
    return probe.listen(address, port);
}

void verifyJoiningSideOff(TForm1& form)
{
    QVERIFY(form.hosting());
    QVERIFY(!form.Udp1.isOpen());
    QVERIFY(!form.Udp2.isOpen());
    QVERIFY(!form.Udp3.isOpen());
    QVERIFY(!form.Daemon1.isListening());
    QCOMPARE(linkState(form.Tcp1), TTcp::kClosed);
    QCOMPARE(linkState(form.Tcp2), TTcp::kClosed);
    QVERIFY(!form.timer1.Enabled());
    QCOMPARE(netPort(form.gameRegistry()), qint64(kGamePort));
    // The host's game can take its port on every address, and nothing holds the bridge's others but
    // the first: it stays this copy's, so that a copy started meanwhile is a second one.
    QVERIFY(udpBindable(QHostAddress::AnyIPv4, kGamePort));
    QVERIFY(tcpListenable(QHostAddress::AnyIPv4, kGamePort));
    QVERIFY(!udpBindable(QHostAddress::AnyIPv4, kSearchPort));
    QVERIFY(udpBindable(QHostAddress::LocalHost, kProbePort));
    QVERIFY(udpBindable(QHostAddress::LocalHost, kRelayPort));
}

void verifyJoiningSideAsAtStart(TForm1& form)
{
    QVERIFY(!form.hosting());
    QVERIFY(form.hostSession() == nullptr);
    QVERIFY(form.Udp1.isOpen() && form.Udp1.localPort() == kSearchPort);
    QVERIFY(form.Udp2.isOpen() && form.Udp2.localPort() == kRelayPort);
    QVERIFY(form.Udp3.isOpen() && form.Udp3.localPort() == kProbePort);
    QVERIFY(form.Daemon1.isListening());
    QCOMPARE(form.Daemon1.port(), kGamePort);
    QVERIFY(form.timer1.Enabled());
    QCOMPARE(form.timer1.Interval(), brindock::kProbePeriodMs);
    QCOMPARE(netPort(form.gameRegistry()), qint64(kSearchPort));
    QVERIFY(form.Button7->isEnabled());
    // The ports are the bridge's again.
    QVERIFY(!udpBindable(QHostAddress::AnyIPv4, kSearchPort));
    QVERIFY(!tcpListenable(QHostAddress::LocalHost, kGamePort));
}

} // namespace

class TestHostMode : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { closeErrorBoxes(); }

    // The Host window's LEDs: "waiting" is not red, and the eye tells it from "failed" (maroon) and
    // from the window's blue; the window's LEDs show it before the first answer.
    void waitingLedTellsItselfFromFailed()
    {
        using brindock::host::stepColour;
        using brindock::host::StepState;
        const QColor waiting = brindock::toQColor(stepColour(StepState::Waiting));
        const QColor failed = brindock::toQColor(stepColour(StepState::Failed));
        const QColor background = brindock::toQColor(brindock::NamedColor::clBackground);
        QVERIFY2(waiting.hsvHue() < 0 || waiting.hsvSaturation() < 64 ||
                     (waiting.hsvHue() > 30 && waiting.hsvHue() < 330),
                 qPrintable(waiting.name()));
        QVERIFY2(contrast(waiting, failed) >= 3.0, qPrintable(QString::number(contrast(waiting, failed))));
        QVERIFY2(contrast(waiting, background) >= 2.0,
                 qPrintable(QString::number(contrast(waiting, background))));
        auto form = makeTestForm();
        HostWindow window(*form, form.get());
        for (const brindock::Led* led :
             {window.routerLed, window.mappingLed, window.publicLed, window.verdictLed})
            QCOMPARE(led->brushColor(), stepColour(StepState::Waiting));
    }

    // Host with both links of a game up: they end, and the ends' own handlers (which put the listener
    // back and start the timer) leave nothing of the joining side running.
    void hostButtonTurnsTheJoiningSideOff()
    {
        GamePrefix prefix;
        auto form = makeTestForm(prefix.options());
        HostWindow window(*form, form.get());
        form->setHostWindow(&window);
        QCOMPARE(netPort(form->gameRegistry()), qint64(kSearchPort));

        // On another port, so that it does not hold the one the host's game is to take.
        QTcpServer remoteHost;
        QVERIFY(remoteHost.listen(QHostAddress(QStringLiteral("127.0.0.2")), 16112));
        form->Tcp2.Connect(QStringLiteral("127.0.0.2"), 16112, 0, 0);
        QTRY_COMPARE(linkState(form->Tcp2), TTcp::kConnected);
        QTcpSocket localGame;
        localGame.connectToHost(QHostAddress::LocalHost, kGamePort);
        QVERIFY(localGame.waitForConnected(2000));
        QTRY_COMPARE(linkState(form->Tcp1), TTcp::kConnected);

        QTest::mouseClick(form->Button7, Qt::LeftButton);

        verifyJoiningSideOff(*form);
        QVERIFY(window.isVisible());
        QVERIFY(form->hostSession() != nullptr);
        QVERIFY(form->cons->toPlainText().contains(QStringLiteral("Host mode: joining is off")));
        QVERIFY(openErrorBoxes().isEmpty());
        QTRY_COMPARE(localGame.state(), QAbstractSocket::UnconnectedState);

        // Host again while hosting: the same session goes on, the window comes to the front.
        const brindock::host::HostSession* session = form->hostSession();
        window.hide();
        QTest::mouseClick(form->Button7, Qt::LeftButton);
        QCOMPARE(form->hostSession(), session);
        QVERIFY(window.isVisible());
        verifyJoiningSideOff(*form);
    }

    void endingHostModeStartsJoiningAgain_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close box") << "close";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Stop hosting") << "stop";
    }
    void endingHostModeStartsJoiningAgain()
    {
        QFETCH(QString, how);
        GamePrefix prefix;
        auto form = makeTestForm(prefix.options());
        HostWindow window(*form, form.get());
        form->setHostWindow(&window);
        // The game is started anew after hosting (it reads its port at start): its search is asked
        // for again.
        TForm1Inspector::gotversion(*form) = true;
        form->Button7Click();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        verifyJoiningSideOff(*form);

        if (how == QLatin1String("close"))
            window.close();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(&window, Qt::Key_Escape);
        else
            QTest::mouseClick(window.stopButton, Qt::LeftButton);

        QVERIFY(!window.isVisible());
        QTRY_VERIFY(!form->hosting());
        verifyJoiningSideAsAtStart(*form);
        QVERIFY(!TForm1Inspector::gotversion(*form));
        QVERIFY(form->cons->toPlainText().contains(QStringLiteral("Host mode off: joining is on again")));
        QVERIFY(openErrorBoxes().isEmpty());

        // And on again: the joining side goes off as the first time.
        form->Button7Click();
        verifyJoiningSideOff(*form);
    }

    // The host's game still runs when hosting ends, holding TCP 6112: no box (it would stand in the way
    // of Exit), but the console and the Host window say what to do; the rest of the joining side runs,
    // and the listener takes the port within a second or two of the game's end.
    void hostsGameStillOnItsPortWhenHostingEnds()
    {
        GamePrefix prefix;
        auto form = makeTestForm(prefix.options());
        HostWindow window(*form, form.get());
        form->setHostWindow(&window);
        TForm1Inspector::gotversion(*form) = true;
        form->Button7Click();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTcpServer hostsGame;
        QVERIFY(hostsGame.listen(QHostAddress::AnyIPv4, kGamePort));

        QTest::mouseClick(window.stopButton, Qt::LeftButton);

        QTRY_VERIFY(!form->hosting());
        const QString what =
            QStringLiteral("close the game to join games again; Brindock takes port 6112 once "
                           "it is free");
        QTRY_VERIFY2(form->cons->toPlainText().contains(what), qPrintable(form->cons->toPlainText()));
        QVERIFY(form->waitingForGamePort());
        QTRY_VERIFY(window.isVisible());
        QVERIFY2(window.verdictText->text().contains(what), qPrintable(window.verdictText->text()));
        const QRect needed = window.verdictText->fontMetrics().boundingRect(
            QRect(0, 0, window.verdictText->width(), 1000), Qt::TextWordWrap, window.verdictText->text());
        QVERIFY(needed.height() <= window.verdictText->height());
        QVERIFY(!window.startButton->isEnabled());
        QVERIFY(form->Udp1.isOpen() && form->Udp2.isOpen() && form->Udp3.isOpen());
        QVERIFY(!form->Daemon1.isListening());
        QVERIFY(form->timer1.Enabled());
        QCOMPARE(netPort(form->gameRegistry()), qint64(kSearchPort));
        QVERIFY(!TForm1Inspector::gotversion(*form)); // the game is asked for its search again
        // Tried again every second, told once, never in a box.
        QTest::qWait(2500);
        QVERIFY(openErrorBoxes().isEmpty());
        QCOMPARE(form->cons->toPlainText().count(what), 1);

        hostsGame.close();
        QTRY_VERIFY_WITH_TIMEOUT(form->Daemon1.isListening(), 2500);
        QCOMPARE(form->Daemon1.port(), kGamePort);
        QVERIFY(!form->waitingForGamePort());
        QVERIFY(!window.isVisible());
        QVERIFY(form->cons->toPlainText().contains(QStringLiteral("TCP port 6112 is free again")));
        QVERIFY(openErrorBoxes().isEmpty());
        verifyJoiningSideAsAtStart(*form);
    }

    // Exit while the game still holds the port ends the program at once, and the listener is not
    // tried again on the way out.
    void exitWhileTheGameHoldsThePort()
    {
        GamePrefix prefix;
        auto form = makeTestForm(prefix.options());
        form->Button7Click();
        QTcpServer hostsGame;
        QVERIFY(hostsGame.listen(QHostAddress::AnyIPv4, kGamePort));
        brindock::dispatch([&] { form->hostModeOff(); });
        QTRY_VERIFY(form->waitingForGamePort());
        QSignalSpy exit(form.get(), &TForm1::exitRequested);

        form->Button2Click();

        QCOMPARE(exit.size(), 1);
        QVERIFY(!form->waitingForGamePort());
        hostsGame.close();
        QTest::qWait(1500);
        QVERIFY(!form->Daemon1.isListening());
        QVERIFY(openErrorBoxes().isEmpty());
    }

    // The Host window shows what the session says, as it changes: a LED per step in the main
    // window's colours, the verdict, the join address (and Copy only with one). The test's own network
    // has no router, so the session gets as far as that.
    void hostWindowShowsTheSession()
    {
        auto form = makeTestForm();
        HostWindow window(*form, form.get());
        form->setHostWindow(&window);
        QSignalSpy changed(form.get(), &TForm1::hostStatusChanged);
        form->Button7Click();
        const brindock::host::HostSession* session = form->hostSession();
        QVERIFY(session);
        QTRY_VERIFY_WITH_TIMEOUT(changed.size() > 0, 10000);
        // Until the session is done with what it can find here.
        QTRY_VERIFY_WITH_TIMEOUT(
            session->status().verdict != brindock::host::Verdict::Pending || !session->running(), 10000);
        const brindock::host::HostStatus& status = session->status();
        QCOMPARE(window.routerLed->brushColor(), brindock::host::stepColour(status.routerStep));
        QCOMPARE(window.mappingLed->brushColor(), brindock::host::stepColour(status.mappingStep));
        QCOMPARE(window.publicLed->brushColor(), brindock::host::stepColour(status.publicStep));
        QCOMPARE(window.verdictLed->brushColor(), brindock::host::stepColour(status.verdictStep));
        if (!status.verdictText.isEmpty())
            QCOMPARE(window.verdictText->text(), status.verdictText);
        QCOMPARE(window.joinAddress->text(), status.joinAddress);
        QCOMPARE(window.copyButton->isEnabled(), !status.joinAddress.isEmpty());
        // No router: no address joiners could type, but the code all the same.
        QVERIFY(status.joinAddress.isEmpty());
        QVERIFY(!form->hostCode().isEmpty());
        QCOMPARE(window.joinCode->text(), form->hostCode());
        QVERIFY(window.copyCodeButton->isEnabled());
    }

    // A relay named by --turn that cannot be reached: the Host window's text and the console say so,
    // no box stands in the way, hosting goes on with its code, and the password shows nowhere.
    void hostWindowTellsTheRelay()
    {
        // A port of this machine's loopback where nothing listens: the relay's address answers
        // "port unreachable".
        QUdpSocket unused;
        QVERIFY(unused.bind(QHostAddress::LocalHost, 0));
        const quint16 port = unused.localPort();
        unused.close();
        brindock::AppOptions options = testOptions();
        const QString password = QStringLiteral("relay-secret-4711");
        options.turn =
            brindock::TurnServer{QStringLiteral("group"), password, QStringLiteral("127.0.0.1"), port};
        auto form = makeTestForm(options);
        HostWindow window(*form, form.get());
        form->setHostWindow(&window);
        form->Button7Click();
        QVERIFY(form->hosting());
        // "nothing listens on the relay's port ..." where the system passes the ICMP answer on, "no
        // answer from the relay ..." after the tries where it does not (Wine).
        const QString relay = QStringLiteral("127.0.0.1:%1").arg(port);
        const auto told = [&] {
            const QString text = window.verdictText->text();
            return text.contains(QStringLiteral("The relay: not working: ")) && text.contains(relay);
        };
        QTRY_VERIFY_WITH_TIMEOUT(told(), 15000);
        QVERIFY(form->cons->toPlainText().contains(QStringLiteral("The relay is not working: ")));
        QVERIFY(!form->cons->toPlainText().contains(QStringLiteral("is not used yet")));
        QVERIFY(!form->cons->toPlainText().contains(password));
        QVERIFY(!window.verdictText->text().contains(password));
        QVERIFY(form->hosting());
        QVERIFY(!window.joinCode->text().isEmpty());
        QVERIFY(openErrorBoxes().isEmpty());
        QTest::mouseClick(window.stopButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form->hosting(), 10000);
    }

    // A code each time host mode starts, whatever the router says (here there is none): in the Host
    // window with Copy, on the console, one a joiner's Server IP box reads as a code; kept over a
    // Reset while hosting; gone with host mode, and another the next time.
    void theCodeIsNewEachTimeHostModeStarts()
    {
        GamePrefix prefix;
        auto form = makeTestForm(prefix.options());
        HostWindow window(*form, form.get());
        form->setHostWindow(&window);
        QVERIFY(form->hostCode().isEmpty());
        QVERIFY(window.joinCode->text().isEmpty());
        QVERIFY(!window.copyCodeButton->isEnabled());

        QStringList codes;
        for (int round = 0; round < 2; ++round) {
            form->Button7Click();
            const QString code = form->hostCode();
            QCOMPARE(brindock::link::classifyServerText(code), brindock::link::ServerText::Code);
            QCOMPARE(window.joinCode->text(), code);
            QVERIFY(window.copyCodeButton->isEnabled());
            QVERIFY(form->cons->toPlainText().contains(QStringLiteral("The code for joiners: ") + code));
            QTest::mouseClick(window.copyCodeButton, Qt::LeftButton);
            QCOMPARE(QGuiApplication::clipboard()->text(), code);

            form->Button1Click();
            QCOMPARE(form->hostCode(), code);
            QVERIFY(form->cons->toPlainText().contains(code));

            codes << code;
            QTest::mouseClick(window.stopButton, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!form->hosting(), 10000);
            QVERIFY(form->hostCode().isEmpty());
            QVERIFY(window.joinCode->text().isEmpty());
            QVERIFY(!window.copyCodeButton->isEnabled());
        }
        QVERIFY(codes[0] != codes[1]);
        QVERIFY(openErrorBoxes().isEmpty());
    }

    void resetWhileHostingAsksAgainAndKeepsJoiningOff()
    {
        GamePrefix prefix;
        auto form = makeTestForm(prefix.options());
        form->Button7Click();
        const brindock::host::HostSession* session = form->hostSession();
        QVERIFY(session);

        QSignalSpy lines(form.get(), &TForm1::consoleLineAdded);
        form->Button1Click();

        // The console was emptied, and what it holds now is what the session said since.
        QStringList said;
        for (const QList<QVariant>& line : lines)
            said << line.first().toString();
        QCOMPARE(form->cons->toPlainText(), said.join('\n'));
        QCOMPARE(form->hostSession(), session);
        QVERIFY(session->running());
        verifyJoiningSideOff(*form);
        QVERIFY(openErrorBoxes().isEmpty());
    }

    // The session's lines carry what the router said: they reach the console one line each, with
    // no control character that could steer a terminal.
    void sessionLinesReachTheConsoleEscaped()
    {
        auto form = makeTestForm();
        form->Button7Click();
        auto* session = const_cast<brindock::host::HostSession*>(form->hostSession());
        QSignalSpy added(form.get(), &TForm1::consoleLineAdded);
        emit session->lineAdded(QStringLiteral("UDP 6112 is already mapped to \x1b[2Jbox\nnext"));
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().first().toString(),
                 QStringLiteral("UDP 6112 is already mapped to \\x1b[2Jbox\\nnext"));
    }

    // Exit while hosting ends the program only once the mappings are gone, and does not start the
    // joining side on the way out.
    void exitWhileHostingEndsOnceStopped()
    {
        GamePrefix prefix;
        auto form = makeTestForm(prefix.options());
        form->Button7Click();
        QSignalSpy exit(form.get(), &TForm1::exitRequested);
        QSignalSpy modes(form.get(), &TForm1::hostModeChanged);

        form->Button2Click();

        QTRY_COMPARE(exit.size(), 1);
        QVERIFY(!form->hosting());
        QVERIFY(modes.size() >= 1);
        QVERIFY(!form->Udp1.isOpen() && !form->Udp2.isOpen() && !form->Udp3.isOpen());
        QVERIFY(!form->Daemon1.isListening());
        QVERIFY(!form->timer1.Enabled());
        QCOMPARE(netPort(form->gameRegistry()), qint64(kGamePort));
        QVERIFY(!form->cons->toPlainText().contains(QStringLiteral("joining is on again")));
    }

    // The window goes while hosting (the close box of the main window, a signal, log-off): the end
    // handler leaves the port setting at 6112.
    void endWhileHostingLeavesThePortAt6112()
    {
        GamePrefix prefix;
        {
            auto form = makeTestForm(prefix.options());
            form->Button7Click();
            QVERIFY(form->hosting());
        }
        brindock::GameRegistry registry(prefix.path(), QStringLiteral("wine"));
        QCOMPARE(netPort(registry.backend()), qint64(kGamePort));
    }
};

BRINDOCK_GUI_TEST_MAIN(TestHostMode)
#include "test_host_mode.moc"
