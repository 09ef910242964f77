// The proxy link's handlers on the real ports: each state row of both links, the relay's conditions
// and counter, the error lines, and who may join.
#include "form_fixture.h"
#include "form_inspector.h"
#include "ttcp_inspector.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

using I = TForm1Inspector;

namespace
{

QByteArray pattern(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return bytes;
}

// Everything the handlers may change, to compare before and after an event.
struct Snapshot {
    TColor bulb2, bulb3, bulb4;
    QString console, gname, gmax, gemp, kbm;
    bool timerEnabled;
    int timerInterval;
    bool listening;
    qint32 scancount, fastticks;
    bool linkup, linkpending;
    int tcp1, tcp2;

    static Snapshot of(TForm1& f)
    {
        return {f.bulb2->brushColor(), f.bulb3->brushColor(), f.bulb4->brushColor(),   f.cons->toPlainText(),
                f.gname->text(),       f.gmax->text(),        f.gemp->text(),          f.kbm->text(),
                f.timer1.Enabled(),    f.timer1.Interval(),   f.Daemon1.isListening(), I::scancount(f),
                I::fastticks(f),       I::linkup(f),          I::linkpending(f),       f.Tcp1.State(),
                f.Tcp2.State()};
    }
    bool operator==(const Snapshot&) const = default;
};

// The bridge between a remote host at 127.0.0.2:6112 and the local game at 127.0.0.1.
struct Bridge {
    std::unique_ptr<TForm1> form = makeTestForm();
    QTcpServer remoteHost;
    std::unique_ptr<QTcpSocket> remote; // the remote host's end of the server link
    QTcpSocket local;                   // the local game's connection
    QByteArray atRemote, atLocal;
    QStringList lines;
    std::vector<TColor> bulb3Seen, bulb4Seen;

    Bridge()
    {
        QObject::connect(form.get(), &TForm1::consoleLineAdded, form.get(),
                         [this](const QString& line) { lines.append(line); });
        // After the form's own handler, so these see what the handler did.
        QObject::connect(&form->Tcp1, &TTcp::OnState, form.get(),
                         [this] { bulb4Seen.push_back(form->bulb4->brushColor()); });
        QObject::connect(&form->Tcp2, &TTcp::OnState, form.get(),
                         [this] { bulb3Seen.push_back(form->bulb3->brushColor()); });
        QObject::connect(&local, &QTcpSocket::readyRead, &local, [this] { atLocal += local.readAll(); });
        form->timer1.setEnabled(false); // no probes in the way; the rows set the timer themselves
    }

    bool connectServer()
    {
        if (!remoteHost.isListening() && !remoteHost.listen(QHostAddress(QStringLiteral("127.0.0.2")), 6112))
            return false;
        form->Tcp2.Connect(QStringLiteral("127.0.0.2"), 6112, 0, 0);
        if (!QTest::qWaitFor([&] { return remoteHost.hasPendingConnections() && form->Tcp2.State() == 2; },
                             5000))
            return false;
        remote.reset(remoteHost.nextPendingConnection());
        remote->setParent(nullptr);
        QObject::connect(remote.get(), &QTcpSocket::readyRead, remote.get(),
                         [this] { atRemote += remote->readAll(); });
        return true;
    }

    bool joinLocal()
    {
        if (local.state() != QAbstractSocket::UnconnectedState &&
            !QTest::qWaitFor([&] { return local.state() == QAbstractSocket::UnconnectedState; }, 5000))
            return false;
        local.connectToHost(QHostAddress::LocalHost, 6112);
        return QTest::qWaitFor([&] { return form->Tcp1.State() == 2; }, 5000);
    }
};

} // namespace

class TestProxyHandlers : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { closeErrorBoxes(); }

    void serverLinkConnected()
    {
        Bridge b;
        QVERIFY(b.connectServer());
        QCOMPARE(b.bulb3Seen, (std::vector<TColor>{TColor::clGreen, TColor::clLime}));
        QCOMPARE(b.lines, QStringList{QStringLiteral("Server Proxy connected! [127.0.0.2]")});
        QVERIFY(I::linkup(*b.form));
        QVERIFY(!I::linkpending(*b.form));
    }

    void serverLinkClosedDropsTheLocalLink()
    {
        Bridge b;
        QVERIFY(b.connectServer());
        QVERIFY(b.joinLocal());
        b.form->gname->setText(QStringLiteral("Friday"));
        b.form->gmax->setText(QStringLiteral("12"));
        b.form->gemp->setText(QStringLiteral("3"));
        I::scancount(*b.form) = 5;
        b.lines.clear();
        b.remote->disconnectFromHost();
        QTRY_COMPARE(b.form->Tcp2.State(), 0);
        QCOMPARE(b.form->bulb3->brushColor(), TColor::clRed);
        QCOMPARE(b.lines, (QStringList{QStringLiteral("Server Proxy connection CLOSED!"),
                                       QStringLiteral("LOCAL Proxy connection CLOSED!")}));
        QVERIFY(b.form->gname->text().isEmpty());
        QVERIFY(b.form->gmax->text().isEmpty());
        QVERIFY(b.form->gemp->text().isEmpty());
        QCOMPARE(b.form->Tcp1.State(), 0);
        QVERIFY(!I::linkup(*b.form));
        QCOMPARE(I::scancount(*b.form), 0);
        QVERIFY(I::linkpending(*b.form));
        QVERIFY(b.form->Daemon1.isListening()); // the local link's end put the listener back
        QTRY_COMPARE(b.local.state(), QAbstractSocket::UnconnectedState);
    }

    // The remote host's last bytes reach the local game before its connection is dropped.
    void lastBytesOfTheServerReachTheLocalGame()
    {
        Bridge b;
        QVERIFY(b.connectServer());
        QVERIFY(b.joinLocal());
        const QByteArray last = pattern(3 << 20, 4);
        b.remote->write(last);
        b.remote->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(b.local.state(), QAbstractSocket::UnconnectedState, 10000);
        b.atLocal += b.local.readAll();
        QCOMPARE(b.atLocal.size(), last.size());
        QVERIFY(b.atLocal == last);
        QCOMPARE(b.form->Tcp2.State(), 0);
    }

    void serverLinkClosing()
    {
        Bridge b;
        QVERIFY(b.connectServer());
        QVERIFY(b.joinLocal());
        b.form->gname->setText(QStringLiteral("Friday"));
        I::scancount(*b.form) = 5;
        const QString console = b.form->cons->toPlainText();
        TTcpInspector::forceState(b.form->Tcp2, 3);
        QCOMPARE(b.form->bulb3->brushColor(), TColor::clMaroon);
        QVERIFY(!I::linkup(*b.form));
        QCOMPARE(I::scancount(*b.form), 0);
        QVERIFY(I::linkpending(*b.form));
        QCOMPARE(b.form->cons->toPlainText(), console);
        QCOMPARE(b.form->gname->text(), QStringLiteral("Friday"));
        QCOMPARE(b.form->Tcp1.State(), 2);
        // Forwarding has stopped before the end is told.
        b.local.write("late");
        QTRY_COMPARE(I::kbtotal(*b.form), 4.0 / 1024);
        QTest::qWait(100);
        QVERIFY(b.atRemote.isEmpty());
    }

    void connectingRows_data()
    {
        QTest::addColumn<int>("link");
        QTest::newRow("local link") << 1;
        QTest::newRow("server link") << 2;
    }
    void connectingRows()
    {
        QFETCH(int, link);
        Bridge b;
        Snapshot expected = Snapshot::of(*b.form);
        TTcp& tcp = link == 1 ? b.form->Tcp1 : b.form->Tcp2;
        TTcpInspector::forceState(tcp, 1);
        (link == 1 ? expected.bulb4 : expected.bulb3) = TColor::clGreen;
        (link == 1 ? expected.tcp1 : expected.tcp2) = 1;
        QVERIFY(Snapshot::of(*b.form) == expected);
    }

    void otherStatesChangeNothing_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<int>("state");
        for (int link : {1, 2})
            for (int state : {-1, 4, 7})
                QTest::addRow("Tcp%d state %d", link, state) << link << state;
    }
    void otherStatesChangeNothing()
    {
        QFETCH(int, link);
        QFETCH(int, state);
        Bridge b;
        QVERIFY(b.connectServer());
        QVERIFY(b.joinLocal());
        TTcp& tcp = link == 1 ? b.form->Tcp1 : b.form->Tcp2;
        Snapshot expected = Snapshot::of(*b.form);
        TTcpInspector::forceState(tcp, state);
        (link == 1 ? expected.tcp1 : expected.tcp2) = state;
        QVERIFY(Snapshot::of(*b.form) == expected);
    }

    // The connected lines carry the link's address as it comes, even when there is none.
    void connectedLineWithAnEmptyAddress_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<QString>("line");
        QTest::newRow("local link") << 1 << "LOCAL Proxy connected! []";
        QTest::newRow("server link") << 2 << "Server Proxy connected! []";
    }
    void connectedLineWithAnEmptyAddress()
    {
        QFETCH(int, link);
        QFETCH(QString, line);
        Bridge b;
        TTcp& tcp = link == 1 ? b.form->Tcp1 : b.form->Tcp2;
        QVERIFY(tcp.Address().isEmpty());
        TTcpInspector::forceState(tcp, 2);
        QCOMPARE(b.lines, QStringList{line});
    }

    void localLinkConnected()
    {
        Bridge b;
        b.form->timer1.setEnabled(true);
        b.form->bulb2->setBrushColor(TColor::clYellow);
        QVERIFY(b.joinLocal());
        QCOMPARE(b.bulb4Seen, (std::vector<TColor>{TColor::clLime}));
        QCOMPARE(b.form->bulb2->brushColor(), TColor::clRed);
        QCOMPARE(b.lines, QStringList{QStringLiteral("LOCAL Proxy connected! [127.0.0.1]")});
        QVERIFY(!b.form->timer1.Enabled());
        QVERIFY(!b.form->Daemon1.isListening());
        QVERIFY(!I::linkup(*b.form)); // the local link does not touch the server link's flag
    }

    // The local game leaves: fast scanning and the listener come back; the server link stays for the
    // next local join, which is relayed over it.
    void localLinkClosedKeepsTheServerLink()
    {
        Bridge b;
        QVERIFY(b.connectServer());
        QVERIFY(b.joinLocal());
        I::scancount(*b.form) = 6;
        b.lines.clear();
        b.local.disconnectFromHost();
        QTRY_COMPARE(b.form->Tcp1.State(), 0);
        QCOMPARE(b.form->bulb4->brushColor(), TColor::clRed);
        QCOMPARE(b.lines, QStringList{QStringLiteral("LOCAL Proxy connection CLOSED!")});
        QVERIFY(b.form->timer1.Enabled());
        QCOMPARE(b.form->timer1.Interval(), 200);
        QCOMPARE(I::fastticks(*b.form), 30);
        QVERIFY(b.form->Daemon1.isListening());
        QCOMPARE(I::scancount(*b.form), 0);
        QCOMPARE(b.form->Tcp2.State(), 2);
        QVERIFY(I::linkup(*b.form));

        b.form->timer1.setEnabled(false);
        QVERIFY(b.joinLocal());
        b.local.write("second game");
        QTRY_COMPARE(b.atRemote, QByteArray("second game"));
        b.remote->write("welcome back");
        QTRY_COMPARE(b.atLocal, QByteArray("welcome back"));
    }

    void localLinkClosingOnlyRunsTheTimer()
    {
        Bridge b;
        QVERIFY(b.joinLocal());
        b.form->timer1.setInterval(330);
        I::fastticks(*b.form) = 7;
        Snapshot expected = Snapshot::of(*b.form);
        TTcpInspector::forceState(b.form->Tcp1, 3);
        expected.bulb4 = TColor::clMaroon;
        expected.timerEnabled = true;
        expected.tcp1 = 3;
        QVERIFY(Snapshot::of(*b.form) == expected);
        QCOMPARE(b.form->timer1.Interval(), 330);
        QVERIFY(!b.form->Daemon1.isListening());
    }

    // A Listen that fails ends the row there: the report is shown and scancount keeps its value.
    void aFailingListenEndsTheClosedRow()
    {
        Bridge b;
        QVERIFY(b.joinLocal());
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 6112));
        I::scancount(*b.form) = 4;
        b.local.disconnectFromHost();
        QTRY_COMPARE(b.form->Tcp1.State(), 0);
        QTRY_COMPARE(openErrorBoxes().size(), 1);
        QVERIFY(openErrorBoxes().first()->text().contains(QStringLiteral("6112")));
        QCOMPARE(I::fastticks(*b.form), 30);
        QCOMPARE(I::scancount(*b.form), 4);
        QVERIFY(!b.form->Daemon1.isListening());
    }

    void onlyTheLocalGameMayJoin()
    {
        Bridge b;
        const Snapshot before = Snapshot::of(*b.form);
        QTcpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
        stranger.connectToHost(QHostAddress::LocalHost, 6112);
        QTRY_COMPARE(stranger.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(Snapshot::of(*b.form) == before);
        QVERIFY(b.lines.isEmpty());
        QVERIFY(b.joinLocal()); // the listener still waits for the local game
    }

    void forwarding_data()
    {
        QTest::addColumn<bool>("fromLocal");
        QTest::addColumn<bool>("linkup");
        QTest::addColumn<bool>("localConnected");
        QTest::addColumn<bool>("forwarded");
        QTest::newRow("local to server, link up") << true << true << true << true;
        QTest::newRow("local to server, link not up") << true << false << true << false;
        QTest::newRow("server to local, link up") << false << true << true << true;
        QTest::newRow("server to local, link not up") << false << false << true << false;
        QTest::newRow("server to local, local not connected") << false << true << false << false;
    }
    void forwarding()
    {
        QFETCH(bool, fromLocal);
        QFETCH(bool, linkup);
        QFETCH(bool, localConnected);
        QFETCH(bool, forwarded);
        Bridge b;
        QVERIFY(b.connectServer());
        if (localConnected)
            QVERIFY(b.joinLocal());
        I::linkup(*b.form) = linkup;
        I::kbtotal(*b.form) = 1.0; // the count goes on from what came before
        const QByteArray chunk = pattern(1537, 9);
        (fromLocal ? static_cast<QTcpSocket&>(b.local) : *b.remote).write(chunk);
        QTRY_COMPARE(I::kbtotal(*b.form), 1.0 + 1537.0 / 1024);
        QCOMPARE(b.form->kbm->text(), QStringLiteral("2.5009765625"));
        QByteArray& far = fromLocal ? b.atRemote : b.atLocal;
        if (forwarded) {
            QTRY_COMPARE(far, chunk);
            return;
        }
        QTest::qWait(150);
        QVERIFY(far.isEmpty());
        // Dropped bytes are not kept: once forwarding is on again only new bytes go through.
        if (!localConnected)
            QVERIFY(b.joinLocal());
        I::linkup(*b.form) = true;
        (fromLocal ? static_cast<QTcpSocket&>(b.local) : *b.remote).write("new");
        QTRY_COMPARE(far, QByteArray("new"));
    }

    void counterGoesOnAcrossResets()
    {
        Bridge b;
        QVERIFY(b.joinLocal()); // link not up: bytes are counted and dropped
        b.local.write(pattern(1536, 1));
        QTRY_COMPARE(b.form->kbm->text(), QStringLiteral("1.5"));
        b.local.write("x");
        QTRY_COMPARE(b.form->kbm->text(), QStringLiteral("1.5009765625"));
        b.form->Button1Click();
        QCOMPARE(b.form->kbm->text(), QStringLiteral("1.5009765625"));
        QVERIFY(b.joinLocal());
        b.local.write(pattern(511, 2));
        QTRY_COMPARE(b.form->kbm->text(), QStringLiteral("2"));
    }

    void aReceiveWithNothingWaitingStillShowsTheCounter()
    {
        Bridge b;
        QVERIFY(b.connectServer());
        QVERIFY(b.joinLocal());
        b.form->Tcp1Receive(); // link up: Send with count 0, which must not fail
        QCOMPARE(b.form->kbm->text(), QStringLiteral("0"));
        QCOMPARE(I::kbtotal(*b.form), 0.0);
        b.form->Tcp2Receive();
        QCOMPARE(b.form->kbm->text(), QStringLiteral("0"));
        QVERIFY(openErrorBoxes().isEmpty());
    }

    // A forward that fails is reported; the bytes were counted and the counter is shown all the same.
    void aFailedForwardStillShowsTheCounter()
    {
        Bridge b;
        QVERIFY(b.joinLocal());
        I::linkup(*b.form) = true; // as if the server link were up, but it is closed
        b.local.write(pattern(1536, 3));
        QTRY_COMPARE(I::kbtotal(*b.form), 1.5);
        QCOMPARE(b.form->kbm->text(), QStringLiteral("1.5"));
        QCOMPARE(openErrorBoxes().size(), 1);
    }

    void errorLines_data()
    {
        QTest::addColumn<int>("link");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("line");
        QTest::newRow("local, host unreachable") << 1 << 10065 << "Host unreachable!!";
        QTest::newRow("local, timed out") << 1 << 10060 << "Host not found!!!";
        QTest::newRow("local, refused") << 1 << 10061 << "";
        QTest::newRow("local, reset") << 1 << 10054 << "";
        QTest::newRow("local, zero") << 1 << 0 << "";
        QTest::newRow("server, host unreachable") << 2 << 10065 << "TCP Error Detected!";
        QTest::newRow("server, timed out") << 2 << 10060 << "TCP Error Detected!";
        QTest::newRow("server, refused") << 2 << 10061 << "TCP Error Detected!";
        QTest::newRow("server, zero") << 2 << 0 << "TCP Error Detected!";
    }
    void errorLines()
    {
        QFETCH(int, link);
        QFETCH(int, number);
        QFETCH(QString, line);
        Bridge b;
        const Snapshot before = Snapshot::of(*b.form);
        for (int i = 0; i < 2; ++i) {
            if (link == 1)
                b.form->Tcp1Error(number, QStringLiteral("described"));
            else
                b.form->Tcp2Error(number, QStringLiteral("described"));
        }
        const QStringList expected = line.isEmpty() ? QStringList() : QStringList({line, line});
        QCOMPARE(b.lines, expected);
        Snapshot after = Snapshot::of(*b.form);
        after.console = before.console;
        QVERIFY(after == before); // nothing but the console
    }

    // A real refused server link: its error line, then its end.
    void aRefusedServerLinkTellsItsErrorThenItsEnd()
    {
        Bridge b;
        b.form->Tcp2.Connect(QStringLiteral("127.0.0.2"), 6112, 0, 0);
        QTRY_COMPARE(b.form->Tcp2.State(), 0);
        QCOMPARE(b.lines, (QStringList{QStringLiteral("TCP Error Detected!"),
                                       QStringLiteral("Server Proxy connection CLOSED!")}));
        QVERIFY(I::linkpending(*b.form));
    }

    // The server link's last error is kept for status; the local link's errors are not its.
    void lastServerLinkErrorForStatus()
    {
        Bridge b;
        QCOMPARE(b.form->serverLinkErrorText(), QStringLiteral("none"));
        b.form->Tcp1Error(10065, QStringLiteral("Network unreachable"));
        QCOMPARE(b.form->serverLinkErrorText(), QStringLiteral("none"));
        b.form->Tcp2Error(10065, QStringLiteral("Network unreachable"));
        b.form->Tcp2.Connect(QStringLiteral("127.0.0.2"), 6112, 0, 0);
        QTRY_COMPARE(b.form->Tcp2.State(), 0);
        const QString text = b.form->serverLinkErrorText();
        QVERIFY2(text.startsWith(QStringLiteral("Connection refused (10061), 0.")), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral(" s ago")));
    }
};

BRINDOCK_GUI_TEST_MAIN(TestProxyHandlers)
#include "test_proxy_handlers.moc"
