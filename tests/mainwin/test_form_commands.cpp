// Start-up, Reset, Exit, Clear and the trimming of the server IP box, on the real ports.
#include "base/ports.h"
#include "base/scan_periods.h"
#include "color_string.h"
#include "form_fixture.h"
#include "form_inspector.h"
#include "link_state.h"
#include "under_wine.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <QWindow>

using I = TForm1Inspector;
using brindock::kGamePort;
using brindock::kProbePort;
using brindock::kRelayPort;
using brindock::kSearchPort;

namespace
{

// Tells whether a port is free on one address by binding it for a moment. The probe closes when
// the function returns, so a successful call leaves the port free again.
bool udpBindable(const QHostAddress& address, quint16 port)
{
    QUdpSocket probe;
    // Without DontShareAddress the bind could succeed beside a socket that allows sharing, and a
    // held port would look free.
    return probe.bind(address, port, QAbstractSocket::DontShareAddress);
}

// Makes a real connection and drops it on return. It blocks without running the event loop, so
// success shows that the system accepted the connection for a listening socket, not that the form
// has dealt with it.
bool tcpConnectable(const QHostAddress& address, quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(address, port);
    // A refused connection ends the wait early; the 2 seconds are only the upper limit.
    return probe.waitForConnected(2000);
}

// Holds one of the program's ports, as another program would.
struct PortBlocker {
    // Only one of the two is opened by hold(), depending on the kind.
    QUdpSocket udp;
    QTcpServer tcp;
    // Returns false if the port is already taken. Any kind other than "udp" is held as TCP.
    bool hold(const QString& kind, quint16 port)
    {
        if (kind == "udp")
            return udp.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
        return tcp.listen(QHostAddress::AnyIPv4, port);
    }
    // Closing the socket that was never opened does nothing, so the kind need not be remembered.
    void release()
    {
        udp.close();
        tcp.close();
    }
};

} // namespace

// Each test makes its own form on the same fixed ports. The form is a local that closes them as it
// goes, so the next test can open them; two forms alive at once, or two runs side by side, would
// fail.
class TestFormCommands : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test and every data row, failed ones too, so a box left open is not counted
    // by the next.
    void cleanup() { closeErrorBoxes(); }

    // Checks the endpoints first and then the untouched starting state, before the event loop has
    // had a chance to run a timer tick.
    void startUpOpensEveryEndpoint()
    {
        auto form = makeTestForm();
        QVERIFY(openErrorBoxes().isEmpty());
        QVERIFY(form->Udp1.isOpen());
        QCOMPARE(form->Udp1.localPort(), kSearchPort);
        QVERIFY(form->Udp2.isOpen());
        QCOMPARE(form->Udp2.localPort(), kRelayPort);
        QVERIFY(form->Udp3.isOpen());
        QCOMPARE(form->Udp3.localPort(), kProbePort);
        QVERIFY(form->Daemon1.isListening());
        QCOMPARE(form->Daemon1.port(), kGamePort);
        // Udp1 holds its port on every address; Udp2, Udp3 and the listener only on 127.0.0.1.
        QVERIFY(!udpBindable(QHostAddress("127.0.0.2"), kSearchPort));
        QVERIFY(!udpBindable(QHostAddress::LocalHost, kRelayPort));
        QVERIFY(!udpBindable(QHostAddress::LocalHost, kProbePort));
        // Under Wine a bind to 127.0.0.2 acts as one to 127.0.0.1, which Udp2 and Udp3 hold.
        if (!runningUnderWine()) {
            QVERIFY(udpBindable(QHostAddress("127.0.0.2"), kRelayPort));
            QVERIFY(udpBindable(QHostAddress("127.0.0.2"), kProbePort));
        }
        QVERIFY(tcpConnectable(QHostAddress::LocalHost, kGamePort));
        QVERIFY(!tcpConnectable(QHostAddress("127.0.0.2"), kGamePort));

        QCOMPARE(linkState(form->Tcp1), TTcp::kClosed);
        QCOMPARE(linkState(form->Tcp2), TTcp::kClosed);
        QCOMPARE(I::probecount(*form), 0);
        QCOMPARE(I::scancount(*form), 0);
        QCOMPARE(I::fastticks(*form), 0);
        // Becomes true only after all four endpoints are open; portTakenAtStart checks that a
        // failure leaves it false.
        QVERIFY(I::linkpending(*form));
        QVERIFY(!I::linkup(*form));
        QVERIFY(!I::gotversion(*form));
        QCOMPARE(I::searchpkt(*form), (std::array<quint8, 16>{}));
        QCOMPARE(I::kbtotal(*form), 0.0);
        QVERIFY(form->timer1.Enabled());
        QCOMPARE(form->timer1.Interval(), brindock::kProbePeriodMs);
        for (brindock::Led* led : {form->bulb1, form->bulb2, form->bulb3, form->bulb4})
            QCOMPARE(led->brushColor(), brindock::NamedColor::clRed);
        // The greeting, and the one line that says the game's settings are out of reach (the test
        // window has no Wine prefix).
        const QStringList console = form->cons->toPlainText().split('\n');
        QCOMPARE(console.first(), QString("  = Welcome to Brindock 0.5B ="));
        if (!runningUnderWine()) {
            QCOMPARE(console.size(), 2);
            QVERIFY2(
                console.last().endsWith("does not exist: the game's settings cannot be read or written until "
                                        "the game has run there"),
                qPrintable(console.last()));
        } else {
            QCOMPARE(console.size(), 1); // the Windows registry is always there
        }
        QCOMPARE(form->Label15->text(), QString("[ ]"));
        // Blank, not "0", although the total is 0.0: nothing is written to the box until something
        // has been counted.
        QCOMPARE(form->kbm->text(), QString());
    }

    // One row for each endpoint, in the order the form opens them: Udp1, Udp2, Udp3, Daemon1. The
    // port numbers are not in that order.
    void portTakenAtStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("opened"); // how many endpoints, in start order, opened before the failure
        // The casts are needed because a value must have exactly the type of its column, and the
        // ports are not int.
        QTest::newRow("udp 6110") << "udp" << int(kSearchPort) << 0;
        QTest::newRow("udp 6113") << "udp" << int(kRelayPort) << 1;
        QTest::newRow("udp 6111") << "udp" << int(kProbePort) << 2;
        QTest::newRow("tcp 6112") << "tcp" << int(kGamePort) << 3;
    }
    // Takes one port away, then follows the form through a failed start, a failed Reset and, once
    // the port is free, a Reset that works.
    void portTakenAtStart()
    {
        QFETCH(QString, kind);
        QFETCH(int, port);
        QFETCH(int, opened);
        PortBlocker blocker;
        // Has to come before the form is made, or the form would get the port first.
        QVERIFY(blocker.hold(kind, static_cast<quint16>(port)));

        auto form = makeTestForm();
        QTRY_COMPARE(openErrorBoxes().size(), 1);
        const QString message = openErrorBoxes().first()->text();
        QVERIFY2(message.contains(QString::number(port)) && message.contains("in use"), qPrintable(message));
        // The box opened before the window was shown, and stays in front of it once it is.
        QMessageBox* box = openErrorBoxes().first();
        // The box belongs to the form although the form was not visible yet when it opened.
        QCOMPARE(box->parentWidget(), form.get());
        form->show();
        QVERIFY(box->isVisible());
        // Compared only after show(), since a widget has no window handle until its native window
        // exists.
        QCOMPARE(box->windowHandle()->transientParent(), form->windowHandle());
        const QList<bool> open{form->Udp1.isOpen(), form->Udp2.isOpen(), form->Udp3.isOpen(),
                               form->Daemon1.isListening()};
        // With opened at 2, Udp1 and Udp2 must be open and Udp3 and the listener closed; with 0,
        // none is open.
        for (int i = 0; i < open.size(); ++i)
            QCOMPARE(open[i], i < opened);
        // The steps after the failing one did not run.
        QVERIFY(!I::linkpending(*form));
        // Clears the first box so that the count of 1 below can only come from the Reset.
        closeErrorBoxes();

        // Reset while the port is still taken fails at the same step again.
        brindock::dispatch([&] { form->Button1Click(); });
        QTRY_COMPARE(openErrorBoxes().size(), 1);
        // Only the row that blocks Udp1's own port expects it closed here; in the others Reset
        // opens it again before it fails.
        QCOMPARE(form->Udp1.isOpen(), opened > 0);
        closeErrorBoxes();

        blocker.release();
        brindock::dispatch([&] { form->Button1Click(); });
        // An error box may come up a little later, so its absence means something only after the
        // event loop has run for a moment.
        QTest::qWait(20);
        QVERIFY(openErrorBoxes().isEmpty());
        QVERIFY(form->Udp1.isOpen() && form->Udp2.isOpen() && form->Udp3.isOpen() &&
                form->Daemon1.isListening());
        QVERIFY(I::linkpending(*form));
    }

    // Every value is first moved away from its starting state, so that what Reset clears can be
    // told from what it leaves alone.
    void resetDoesItsStepsAndKeepsTheRest()
    {
        auto form = makeTestForm();
        form->addConsoleLine("Server Proxy connected! [127.0.0.2]");
        form->gname->setText("Frozen Arena");
        form->gmax->setText("12");
        form->gemp->setText("3");
        form->kbm->setText("12.5");
        form->Label15->setText("[10.0.0.5]");
        form->bulb1->setBrushColor(brindock::NamedColor::clLime);
        form->bulb2->setBrushColor(brindock::NamedColor::clOlive);
        form->timer1.setInterval(brindock::kBurstPeriodMs);
        form->timer1.setEnabled(false);
        // This and linkpending are set to the opposite of what Reset must leave behind.
        I::linkup(*form) = true;
        I::linkpending(*form) = false;
        I::scancount(*form) = 7;
        I::probecount(*form) = 4;
        I::fastticks(*form) = 11;
        I::gotversion(*form) = true;
        // One byte that is not zero is enough to show whether the packet was wiped.
        I::searchpkt(*form)[0] = 0xF7;
        I::kbtotal(*form) = 12.5;

        // Called directly, and the checks follow with no event loop between, so Reset must have
        // finished its work by the time it returns.
        form->Button1Click();

        QVERIFY(openErrorBoxes().isEmpty());
        QCOMPARE(form->cons->toPlainText(), QString());
        QVERIFY(form->Udp1.isOpen() && form->Udp2.isOpen() && form->Udp3.isOpen() &&
                form->Daemon1.isListening());
        QCOMPARE(form->gname->text(), QString());
        QCOMPARE(form->gmax->text(), QString());
        QCOMPARE(form->gemp->text(), QString());
        QVERIFY(!I::linkup(*form));
        QVERIFY(I::linkpending(*form));
        QCOMPARE(I::scancount(*form), 0);
        // Left as it was.
        QCOMPARE(I::probecount(*form), 4);
        QCOMPARE(I::fastticks(*form), 11);
        QVERIFY(I::gotversion(*form));
        QCOMPARE(I::searchpkt(*form)[0], quint8(0xF7));
        QCOMPARE(I::kbtotal(*form), 12.5);
        QCOMPARE(form->kbm->text(), QString("12.5"));
        QCOMPARE(form->Label15->text(), QString("[10.0.0.5]"));
        QCOMPARE(form->bulb1->brushColor(), brindock::NamedColor::clLime);
        QCOMPARE(form->bulb2->brushColor(), brindock::NamedColor::clOlive);
        // Reset does not start a stopped timer, nor does it put back the interval.
        QVERIFY(!form->timer1.Enabled());
        QCOMPARE(form->timer1.Interval(), brindock::kBurstPeriodMs);
    }

    void clearEmptiesOnlyTheConsole()
    {
        auto form = makeTestForm();
        form->addConsoleLine("LOCAL Proxy connection CLOSED!");
        form->gname->setText("Frozen Arena");
        I::scancount(*form) = 3;
        form->Button3Click();
        QCOMPARE(form->cons->toPlainText(), QString());
        QCOMPARE(form->gname->text(), QString("Frozen Arena"));
        QCOMPARE(I::scancount(*form), 3);
        QVERIFY(form->Udp1.isOpen() && form->Daemon1.isListening());
    }

    // A long run's console keeps its last 5000 lines and scrolls to the newest; each line added is
    // still told (the headless front end prints it).
    void consoleKeepsItsLastLines()
    {
        auto form = makeTestForm();
        form->show();
        // Attached after the form is made, so the lines written at start-up are not counted and
        // the total is exactly 12000.
        QSignalSpy added(form.get(), &TForm1::consoleLineAdded);
        for (int i = 1; i <= 12000; ++i)
            form->addConsoleLine(QStringLiteral("LOCAL Proxy connection CLOSED! %1").arg(i));
        QCOMPARE(added.size(), 12000);
        QCOMPARE(added.last().at(0).toString(), QString("LOCAL Proxy connection CLOSED! 12000"));
        // One block per line. Of 12000 lines the first 7000 are dropped, along with the start-up
        // lines, so 7001 is the oldest left.
        QCOMPARE(form->cons->document()->blockCount(), 5000);
        const QStringList lines = form->cons->toPlainText().split('\n');
        QCOMPARE(lines.size(), 5000);
        QCOMPARE(lines.first(), QString("LOCAL Proxy connection CLOSED! 7001"));
        QCOMPARE(lines.last(), QString("LOCAL Proxy connection CLOSED! 12000"));
        // Lets the layout and the scroll bar catch up with the text before they are read.
        QApplication::processEvents();
        const QScrollBar* bar = form->cons->verticalScrollBar();
        // Without this the next check would also pass for a console with nothing to scroll, where
        // both values are 0.
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // Clear still empties it, and it fills again from the top.
        form->Button3Click();
        form->addConsoleLine("Server Proxy connected! [10.0.0.5]");
        // An exact match, so clearing must not leave an empty line on top.
        QCOMPARE(form->cons->toPlainText(), QString("Server Proxy connected! [10.0.0.5]"));
    }

    // Exit only asks to end by a signal, so the form is still there and its endpoints can be
    // examined.
    void exitClosesItsEndpointsAndAsksToEnd()
    {
        auto form = makeTestForm();
        QSignalSpy exit(form.get(), &TForm1::exitRequested);
        form->Button2Click();
        QCOMPARE(exit.count(), 1);
        QVERIFY(!form->Udp1.isOpen());
        QVERIFY(!form->Daemon1.isListening());
        QCOMPARE(linkState(form->Tcp1), TTcp::kClosed);
        QCOMPARE(linkState(form->Tcp2), TTcp::kClosed);
        // Exit leaves Udp2 and Udp3 open; it closes Udp1, the listener and both TCP links.
        QVERIFY(form->Udp2.isOpen());
        QVERIFY(form->Udp3.isOpen());
        // Binding the port on every address proves that the system has released it, not just that
        // the form says so.
        QVERIFY(udpBindable(QHostAddress::AnyIPv4, kSearchPort));
    }

    // The rule the rows pin down: spaces are cut from both ends, tabs are kept, and a text of a
    // single character is left alone. So one space stays, while two become empty.
    void trimsTheServerBox_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("spaces around an address") << "  10.0.0.5  "
                                                  << "10.0.0.5";
        QTest::newRow("one space stays") << " "
                                         << " ";
        QTest::newRow("one letter stays") << "x"
                                          << "x";
        QTest::newRow("three spaces become empty") << "   "
                                                   << "";
        QTest::newRow("two spaces become empty") << "  "
                                                 << "";
        QTest::newRow("inner space stays") << "10.0. 0.5"
                                           << "10.0. 0.5";
        QTest::newRow("leading only") << "   vpn-host"
                                      << "vpn-host";
        QTest::newRow("trailing only") << "vpn-host "
                                       << "vpn-host";
        QTest::newRow("tabs stay") << "\t10.0.0.5\t"
                                   << "\t10.0.0.5\t";
        // Trimming stops at the first character that is not a space, so the tab stays and shields
        // whatever follows it.
        QTest::newRow("tab inside spaces") << " \t10.0.0.5 "
                                           << "\t10.0.0.5";
        QTest::newRow("nothing to trim") << "10.0.0.5"
                                         << "10.0.0.5";
    }
    void trimsTheServerBox()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        auto form = makeTestForm();
        I::scancount(*form) = 6;
        // Setting the text from code emits textChanged but not textEdited, so the trimming has to
        // work without a keystroke.
        form->ipbox->setText(typed);
        QCOMPARE(form->ipbox->text(), shown);
        // The counter goes back to 0 even in the rows where there was nothing to trim.
        QCOMPARE(I::scancount(*form), 0);
    }

    void everyKeystrokeResetsTheCounter()
    {
        auto form = makeTestForm();
        form->show();
        form->ipbox->setFocus();
        for (const char key : QByteArray("10.0.0.5")) {
            // Set again before each key, so every single keystroke has to clear it by itself.
            I::scancount(*form) = 5;
            QTest::keyClick(form->ipbox, key);
            QCOMPARE(I::scancount(*form), 0);
        }
        // The box's handler runs after each key, and must not lose or move any character while the
        // address is being typed.
        QCOMPARE(form->ipbox->text(), QString("10.0.0.5"));
        I::scancount(*form) = 5;
        // Deleting is a change of the text like any other.
        QTest::keyClick(form->ipbox, Qt::Key_Backspace);
        QCOMPARE(I::scancount(*form), 0);
    }
};

// The class is declared in a source file with Q_OBJECT, so its generated moc code is included
// below, after the class is complete.
BRINDOCK_GUI_TEST_MAIN(TestFormCommands)
#include "test_form_commands.moc"
