// The main window's host mode against the real router daemon, on the lab's host machine: the ends
// that the program itself drives remove every mapping (closing the Host window on the loop, the
// window's destruction at the very end, which is what the close box and log-off come to), and Reset
// while hosting maps again what the router lost.
#include "form_fixture.h"
#include "lab_fixture.h"
#include "mainwin/host_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

namespace
{

brindock::AppOptions labOptions()
{
    brindock::AppOptions options = testOptions();
    options.stun = {lab::env("LAB_NET"), 3478};
    return options;
}

bool waitForMappings(bool present, int ms = 8000)
{
    return QTest::qWaitFor([present] { return lab::hasGameMappings(lab::env("LAB_HOST")) == present; }, ms);
}

// The rules come a moment before the router's answers reach the session: hosting is on once the
// session has both.
bool waitForHosting(const TForm1& form)
{
    return waitForMappings(true) && QTest::qWaitFor(
                                        [&form] {
                                            const brindock::host::HostStatus& s =
                                                form.hostSession()->status();
                                            return s.udp.mapped && s.tcp.mapped;
                                        },
                                        8000);
}

} // namespace

class TestHostModeLab : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        lab::startDaemon({});
        lab::startStun();
    }
    void cleanup()
    {
        closeErrorBoxes();
        lab::clearRules();
    }

    // The close box ends the loop and the window goes: nothing runs after its end handler, which
    // must remove the mappings itself, within its bound.
    void windowDestroyedWhileHostingRemovesEveryMapping()
    {
        auto form = makeTestForm(labOptions());
        form->Button7Click();
        QVERIFY2(waitForHosting(*form), qPrintable(form->cons->toPlainText()));
        QElapsedTimer ending;
        ending.start();
        form.reset();
        qInfo("the end handler took %lld ms", ending.elapsed());
        QVERIFY2(!lab::hasGameMappings(lab::env("LAB_HOST")), qPrintable(lab::rules().join('\n')));
    }

    void closingTheHostWindowRemovesEveryMappingThenJoins()
    {
        auto form = makeTestForm(labOptions());
        HostWindow window(*form, form.get());
        form->setHostWindow(&window);
        form->Button7Click();
        QVERIFY(waitForHosting(*form));
        QTRY_COMPARE_WITH_TIMEOUT(window.joinAddress->text(), lab::env("LAB_ROUTER_WAN"), 8000);
        QVERIFY(window.copyButton->isEnabled());
        // The port is reachable; the game's part is the hairpin's, and no game runs here: the window
        // does not say that joiners reach it.
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("Label5"))->text(),
                 QStringLiteral("Port 6112 reachable from the internet"));
        QTRY_VERIFY_WITH_TIMEOUT(window.verdictText->text().contains(
                                     QStringLiteral("The game has not answered through the router")),
                                 5000);
        QVERIFY(!window.verdictText->text().contains(QStringLiteral("joiners can reach")));

        window.close();

        QTRY_VERIFY_WITH_TIMEOUT(!form->hosting(), 8000);
        QVERIFY2(!lab::hasGameMappings(lab::env("LAB_HOST")), qPrintable(lab::rules().join('\n')));
        QVERIFY(form->Udp1.isOpen() && form->Daemon1.isListening() && form->timer1.Enabled());
        QVERIFY(openErrorBoxes().isEmpty());
    }

    // No router daemon: the host forwards by hand. The window gives the address STUN saw, with what
    // it takes, and Copy copies it.
    void noRouterAnswerGivesTheAddressToForwardTo()
    {
        lab::killDaemon();
        // The daemon back for the cases after this one, however this one ends.
        const auto daemonBack = qScopeGuard([] { lab::startDaemon({}); });
        auto form = makeTestForm(labOptions());
        HostWindow window(*form, form.get());
        form->setHostWindow(&window);
        form->Button7Click();
        QTRY_COMPARE_WITH_TIMEOUT(form->hostSession()->status().verdict,
                                  brindock::host::Verdict::NoRouterAnswer, 10000);
        QCOMPARE(window.joinAddress->text(), lab::env("LAB_PUBLIC"));
        QVERIFY(window.copyButton->isEnabled());
        const QString give = QStringLiteral("Joiners type %1 \u2014 if you have forwarded UDP and TCP 6112 "
                                            "to this machine.")
                                 .arg(lab::env("LAB_PUBLIC"));
        QVERIFY2(window.verdictText->text().contains(give), qPrintable(window.verdictText->text()));
        QVERIFY2(form->cons->toPlainText().contains(give), qPrintable(form->cons->toPlainText()));
    }

    // The router lost the mappings (restarted, say): Reset asks it again.
    void resetWhileHostingMapsAgain()
    {
        auto form = makeTestForm(labOptions());
        form->Button7Click();
        QVERIFY(waitForMappings(true));
        // The session has the router's answers too (the rules come a moment before them).
        QVERIFY(QTest::qWaitFor(
            [&] {
                return form->hostSession()->status().udp.mapped && form->hostSession()->status().tcp.mapped;
            },
            8000));
        lab::clearRules();
        QVERIFY(!lab::hasGameMappings(lab::env("LAB_HOST")));

        form->Button1Click();

        QVERIFY2(waitForMappings(true), qPrintable(form->cons->toPlainText() + QStringLiteral("\nrules:\n") +
                                                   lab::rules().join('\n')));
        QVERIFY(form->hosting());
        QVERIFY(!form->Udp1.isOpen() && !form->Daemon1.isListening());
    }
};

BRINDOCK_GUI_TEST_MAIN(TestHostModeLab)
#include "test_host_mode_lab.moc"
