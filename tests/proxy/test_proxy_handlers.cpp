// The proxy link's handlers on the real ports: each state row of both links, the relay's conditions
// and counter, the error lines, and who may join.
#include "base/ports.h"
#include "base/scan_periods.h"
#include "color_string.h"
#include "form_fixture.h"
#include "form_inspector.h"
#include "link_state.h"
#include "sockets/socket_error.h"
#include "ttcp_inspector.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using I = TForm1Inspector;
using brindock::kBurstPeriodMs;
using brindock::kBurstScans;
using brindock::kGamePort;
using brindock::kScanPeriodMs;
namespace wsa = brindock::wsa;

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
    brindock::NamedColor bulb2, bulb3, bulb4;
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

// Every field, so that a failed comparison shows which one changed; the console, the longest, last.
char* toString(const Snapshot& s)
{
    const auto yesNo = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
    const QString text =
        QStringLiteral("bulb2 %1, bulb3 %2, bulb4 %3, gname \"%4\", gmax \"%5\", gemp \"%6\", kbm \"%7\", "
                       "timer %8 every %9 ms, listening %10, scancount %11, fastticks %12, linkup %13, "
                       "linkpending %14, Tcp1 %15, Tcp2 %16, console \"%17\"")
            .arg(brindock::colorName(s.bulb2), brindock::colorName(s.bulb3), brindock::colorName(s.bulb4),
                 s.gname, s.gmax, s.gemp, s.kbm,
                 s.timerEnabled ? QStringLiteral("on") : QStringLiteral("off"),
                 QString::number(s.timerInterval))
            .arg(yesNo(s.listening), QString::number(s.scancount), QString::number(s.fastticks),
                 yesNo(s.linkup), yesNo(s.linkpending), QString::fromLatin1(linkStateName(s.tcp1)),
                 QString::fromLatin1(linkStateName(s.tcp2)), s.console);
    return qstrdup(text.toUtf8().constData());
}

// The bridge between a remote host at 127.0.0.2:6112 and the local game at 127.0.0.1.
struct Bridge {
    std::unique_ptr<TForm1> form = makeTestForm();
    QTcpServer remoteHost;
    std::unique_ptr<QTcpSocket> remote; // the remote host's end of the server link
    QTcpSocket local;                   // the local game's connection
    QByteArray atRemote, atLocal;
    QStringList lines;
    QList<brindock::NamedColor> bulb3Seen, bulb4Seen;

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
        if (!remoteHost.isListening() &&
            !remoteHost.listen(QHostAddress(QStringLiteral("127.0.0.2")), kGamePort))
            return false;
        form->Tcp2.Connect(QStringLiteral("127.0.0.2"), kGamePort, 0, 0);
        if (!QTest::qWaitFor(
                [&] { return remoteHost.hasPendingConnections() && form->Tcp2.State() == TTcp::kConnected; },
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
        local.connectToHost(QHostAddress::LocalHost, kGamePort);
        return QTest::qWaitFor([&] { return form->Tcp1.State() == TTcp::kConnected; }, 5000);
    }
};

#ifndef Q_OS_WIN
// A remote host at 127.0.0.2:6112 that accepts late: its accept queue holds one waiting connection
// and is full, so the system drops the next connection's first SYN and the caller retries it about a
// second later, as it would with a host that is slow to answer.
class LateHost
{
public:
    bool listenFull()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kGamePort);
        address.sin_addr.s_addr = htonl(0x7f000002);
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 0) != 0)
            return false;
        m_filler.connectToHost(QStringLiteral("127.0.0.2"), kGamePort);
        return m_filler.waitForConnected(2000);
    }
    // Takes the waiting connection out of the queue, which lets the next SYN in.
    void makeRoom()
    {
        const int waiting = ::accept(m_listener, nullptr, nullptr);
        if (waiting >= 0)
            ::close(waiting);
    }
    // The server link's connection, once it has come.
    std::unique_ptr<QTcpSocket> take()
    {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0)
            return nullptr;
        auto socket = std::make_unique<QTcpSocket>();
        socket->setSocketDescriptor(fd);
        return socket;
    }
    ~LateHost()
    {
        if (m_listener >= 0)
            ::close(m_listener);
    }

private:
    int m_listener = -1;
    QTcpSocket m_filler;
};
#endif

// Closes a connection with a reset, as a host that crashes or aborts does.
void resetConnection(QTcpSocket& socket)
{
    const linger hard{1, 0};
#ifdef Q_OS_WIN
    ::setsockopt(static_cast<SOCKET>(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char*>(&hard), sizeof hard);
#else
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
#endif
    socket.abort();
}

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
        QCOMPARE(b.bulb3Seen,
                 (QList<brindock::NamedColor>{brindock::NamedColor::clGreen, brindock::NamedColor::clLime}));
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
        QTRY_COMPARE(linkState(b.form->Tcp2), TTcp::kClosed);
        QCOMPARE(b.form->bulb3->brushColor(), brindock::NamedColor::clRed);
        QCOMPARE(b.lines, (QStringList{QStringLiteral("Server Proxy connection CLOSED!"),
                                       QStringLiteral("LOCAL Proxy connection CLOSED!")}));
        QVERIFY(b.form->gname->text().isEmpty());
        QVERIFY(b.form->gmax->text().isEmpty());
        QVERIFY(b.form->gemp->text().isEmpty());
        QCOMPARE(linkState(b.form->Tcp1), TTcp::kClosed);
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
        QCOMPARE(linkState(b.form->Tcp2), TTcp::kClosed);
    }

    void serverLinkClosing()
    {
        Bridge b;
        QVERIFY(b.connectServer());
        QVERIFY(b.joinLocal());
        b.form->gname->setText(QStringLiteral("Friday"));
        I::scancount(*b.form) = 5;
        const QString console = b.form->cons->toPlainText();
        TTcpInspector::forceState(b.form->Tcp2, TTcp::kClosing);
        QCOMPARE(b.form->bulb3->brushColor(), brindock::NamedColor::clMaroon);
        QVERIFY(!I::linkup(*b.form));
        QCOMPARE(I::scancount(*b.form), 0);
        QVERIFY(I::linkpending(*b.form));
        QCOMPARE(b.form->cons->toPlainText(), console);
        QCOMPARE(b.form->gname->text(), QStringLiteral("Friday"));
        QCOMPARE(linkState(b.form->Tcp1), TTcp::kConnected);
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
        TTcpInspector::forceState(tcp, TTcp::kOpening);
        (link == 1 ? expected.bulb4 : expected.bulb3) = brindock::NamedColor::clGreen;
        (link == 1 ? expected.tcp1 : expected.tcp2) = TTcp::kOpening;
        QCOMPARE(Snapshot::of(*b.form), expected);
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
        QCOMPARE(Snapshot::of(*b.form), expected);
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
        TTcpInspector::forceState(tcp, TTcp::kConnected);
        QCOMPARE(b.lines, QStringList{line});
    }

    void localLinkConnected()
    {
        Bridge b;
        b.form->timer1.setEnabled(true);
        b.form->bulb2->setBrushColor(brindock::NamedColor::clYellow);
        QVERIFY(b.joinLocal());
        QCOMPARE(b.bulb4Seen, QList<brindock::NamedColor>{brindock::NamedColor::clLime});
        QCOMPARE(b.form->bulb2->brushColor(), brindock::NamedColor::clRed);
        QCOMPARE(b.lines, QStringList{QStringLiteral("LOCAL Proxy connected! [127.0.0.1]")});
        QVERIFY(!b.form->timer1.Enabled());
        QVERIFY(!b.form->Daemon1.isListening());
        QVERIFY(!I::linkup(*b.form)); // the local link does not touch the server link's flag
    }

    // The local game leaves: fast scanning and the listener come back, and the server link ends after
    // what the game sent last, so the host sees the player leave. The next join gets a server link of
    // its own: each connection to the host carries one game's stream, whole.
    void localLinkClosedEndsTheServerLink()
    {
        Bridge b;
        QVERIFY(b.connectServer());
        QVERIFY(b.joinLocal());
        I::scancount(*b.form) = 6;
        b.local.write("first game");
        QTRY_COMPARE(b.atRemote, QByteArray("first game"));
        b.lines.clear();
        b.local.disconnectFromHost();
        QTRY_COMPARE(linkState(b.form->Tcp1), TTcp::kClosed);
        QCOMPARE(b.form->bulb4->brushColor(), brindock::NamedColor::clRed);
        QCOMPARE(b.lines, (QStringList{QStringLiteral("LOCAL Proxy connection CLOSED!"),
                                       QStringLiteral("Server Proxy connection CLOSED!")}));
        QVERIFY(b.form->timer1.Enabled());
        QCOMPARE(b.form->timer1.Interval(), kBurstPeriodMs);
        QCOMPARE(I::fastticks(*b.form), kBurstScans);
        QVERIFY(b.form->Daemon1.isListening());
        QCOMPARE(I::scancount(*b.form), 0);
        QCOMPARE(linkState(b.form->Tcp2), TTcp::kClosed);
        QVERIFY(!I::linkup(*b.form));
        QVERIFY(I::linkpending(*b.form));
        QTRY_COMPARE(b.remote->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(b.atRemote, QByteArray("first game"));

        b.form->timer1.setEnabled(false);
        const std::unique_ptr<QTcpSocket> firstConnection = std::move(b.remote);
        b.atRemote.clear();
        QVERIFY(b.connectServer());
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
        b.form->timer1.setInterval(kScanPeriodMs);
        I::fastticks(*b.form) = 7;
        Snapshot expected = Snapshot::of(*b.form);
        TTcpInspector::forceState(b.form->Tcp1, TTcp::kClosing);
        expected.bulb4 = brindock::NamedColor::clMaroon;
        expected.timerEnabled = true;
        expected.tcp1 = TTcp::kClosing;
        QCOMPARE(Snapshot::of(*b.form), expected);
        QCOMPARE(b.form->timer1.Interval(), kScanPeriodMs);
        QVERIFY(!b.form->Daemon1.isListening());
    }

    // A Listen that fails ends the row there: the report is shown and scancount keeps its value.
    void aFailingListenEndsTheClosedRow()
    {
        Bridge b;
        QVERIFY(b.joinLocal());
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, kGamePort));
        I::scancount(*b.form) = 4;
        b.local.disconnectFromHost();
        QTRY_COMPARE(linkState(b.form->Tcp1), TTcp::kClosed);
        QTRY_COMPARE(openErrorBoxes().size(), 1);
        QVERIFY(openErrorBoxes().first()->text().contains(QStringLiteral("6112")));
        QCOMPARE(I::fastticks(*b.form), kBurstScans);
        QCOMPARE(I::scancount(*b.form), 4);
        QVERIFY(!b.form->Daemon1.isListening());
    }

    void onlyTheLocalGameMayJoin()
    {
        Bridge b;
        const Snapshot before = Snapshot::of(*b.form);
        QTcpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0));
        stranger.connectToHost(QHostAddress::LocalHost, kGamePort);
        QTRY_COMPARE(stranger.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(Snapshot::of(*b.form), before);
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
        QByteArray& farSide = fromLocal ? b.atRemote : b.atLocal;
        if (forwarded) {
            QTRY_COMPARE(farSide, chunk);
            QVERIFY(openErrorBoxes().isEmpty());
            return;
        }
        QTest::qWait(150);
        QVERIFY(farSide.isEmpty());
        // Not forwarding is no failure: no report for the chunk.
        QVERIFY(openErrorBoxes().isEmpty());
        // Once forwarding is on again, what the local game sent meanwhile goes first; what the remote
        // host sent is not kept.
        if (!localConnected)
            QVERIFY(b.joinLocal());
        I::linkup(*b.form) = true;
        (fromLocal ? static_cast<QTcpSocket&>(b.local) : *b.remote).write("new");
        QTRY_COMPARE(farSide, fromLocal ? chunk + "new" : QByteArray("new"));
        QVERIFY(openErrorBoxes().isEmpty());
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
        QTest::newRow("local, host unreachable") << 1 << wsa::kHostUnreachable << "Host unreachable!!";
        QTest::newRow("local, timed out") << 1 << wsa::kTimedOut << "Host not found!!!";
        QTest::newRow("local, refused") << 1 << wsa::kConnectionRefused << "";
        QTest::newRow("local, reset") << 1 << wsa::kConnectionReset << "";
        QTest::newRow("local, zero") << 1 << 0 << "";
        QTest::newRow("server, host unreachable") << 2 << wsa::kHostUnreachable << "TCP Error Detected!";
        QTest::newRow("server, timed out") << 2 << wsa::kTimedOut << "TCP Error Detected!";
        QTest::newRow("server, refused") << 2 << wsa::kConnectionRefused << "TCP Error Detected!";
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
        QCOMPARE(after, before); // nothing but the console
    }

    // A real refused server link: its error line, then its end.
    void aRefusedServerLinkTellsItsErrorThenItsEnd()
    {
        Bridge b;
        b.form->Tcp2.Connect(QStringLiteral("127.0.0.2"), kGamePort, 0, 0);
        QTRY_COMPARE(linkState(b.form->Tcp2), TTcp::kClosed);
        QCOMPARE(b.lines, (QStringList{QStringLiteral("TCP Error Detected!"),
                                       QStringLiteral("Server Proxy connection CLOSED!")}));
        QVERIFY(I::linkpending(*b.form));
    }

    // The server link's last error is kept for status; the local link's errors are not its.
    void lastServerLinkErrorForStatus()
    {
        Bridge b;
        QCOMPARE(b.form->serverLinkErrorText(), QStringLiteral("none"));
        b.form->Tcp1Error(wsa::kHostUnreachable, QStringLiteral("Network unreachable"));
        QCOMPARE(b.form->serverLinkErrorText(), QStringLiteral("none"));
        b.form->Tcp2Error(wsa::kHostUnreachable, QStringLiteral("Network unreachable"));
        b.form->Tcp2.Connect(QStringLiteral("127.0.0.2"), kGamePort, 0, 0);
        QTRY_COMPARE(linkState(b.form->Tcp2), TTcp::kClosed);
        const QString text = b.form->serverLinkErrorText();
        QVERIFY2(text.startsWith(QStringLiteral("Connection refused (10061), 0.")), qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral(" s ago")));
    }

    // The local game sends its join request at once; the server link needs a second SYN. What the
    // game sends meanwhile waits, with the local link no longer read past the high-water mark, and
    // reaches the host first and whole once the link is up.
    void localBytesWaitForALateServerLink()
    {
#ifdef Q_OS_WIN
        QSKIP("the late host is a listener with a full accept queue, which only a POSIX system drops SYNs "
              "for; test_proxy_e2e's early join runs against the Windows program");
#else
        Bridge b;
        QVERIFY(b.joinLocal());
        LateHost host;
        QVERIFY(host.listenFull());
        const QByteArray join = QByteArray::fromHex("f71e2c000100000078563412") + pattern(32, 5);
        const QByteArray more = pattern(3 << 20, 6);
        b.local.write(join);
        b.local.flush();
        QTRY_COMPARE(I::kbtotal(*b.form), 44.0 / 1024);
        b.form->Tcp2.Connect(QStringLiteral("127.0.0.2"), kGamePort, 0, 0);
        b.local.write(more);
        QTest::qWait(500);
        QCOMPARE(linkState(b.form->Tcp2), TTcp::kOpening);
        const double readKb = I::kbtotal(*b.form);
        QVERIFY2(readKb * 1024 <= TTcp::kQueueHighWater + TTcp::kReadBufferSize,
                 qPrintable(QStringLiteral("%1 KiB read while waiting").arg(readKb)));
        QVERIFY(readKb > 512); // it did read on until the mark
        QCOMPARE(b.lines, QStringList{QStringLiteral("LOCAL Proxy connected! [127.0.0.1]")});

        host.makeRoom();
        QTRY_COMPARE_WITH_TIMEOUT(linkState(b.form->Tcp2), TTcp::kConnected, 5000);
        b.remote = host.take();
        QVERIFY(b.remote);
        QObject::connect(b.remote.get(), &QTcpSocket::readyRead, b.remote.get(),
                         [&b] { b.atRemote += b.remote->readAll(); });
        b.atRemote += b.remote->readAll();
        QTRY_COMPARE_WITH_TIMEOUT(b.atRemote.size(), join.size() + more.size(), 10000);
        QVERIFY(b.atRemote.left(join.size()) == join);
        QVERIFY(b.atRemote.mid(join.size()) == more);
        // Then the relay goes on as usual, both ways.
        b.local.write("after");
        QTRY_COMPARE(b.atRemote.size(), join.size() + more.size() + 5);
        QCOMPARE(b.atRemote.right(5), QByteArray("after"));
        b.remote->write("welcome");
        QTRY_COMPARE(b.atLocal, QByteArray("welcome"));
        QCOMPARE(I::kbtotal(*b.form), (join.size() + more.size() + 5 + 7) / 1024.0);
        QVERIFY(openErrorBoxes().isEmpty());
#endif
    }

    // The local game joins while no server link is up and the host has answered at the box's address
    // (a rejoin right after the host's close, before the next announcement): the link is made at
    // once, the game's first bytes reach the host first, and an announcement relayed meanwhile makes
    // no second link. A host not heard from yet, or at another address, is waited for.
    void aJoinWithNoServerLinkMakesOneAtOnce()
    {
        Bridge b;
        QVERIFY(b.remoteHost.listen(QHostAddress(QStringLiteral("127.0.0.2")), kGamePort));
        b.form->ipbox->setText(QStringLiteral("127.0.0.2"));
        const auto now = brindock::discovery::HostAnswers::Clock::now();
        for (const QString& answered : {QString(), QStringLiteral("127.0.0.3")}) {
            if (!answered.isEmpty())
                I::hostAnswers(*b.form).answerCame(answered, now);
            QVERIFY(b.joinLocal());
            QTest::qWait(100);
            QCOMPARE(linkState(b.form->Tcp2), TTcp::kClosed);
            b.local.disconnectFromHost();
            QTRY_COMPARE(linkState(b.form->Tcp1), TTcp::kClosed);
        }

        I::hostAnswers(*b.form).answerCame(QStringLiteral("127.0.0.2"), now);
        QVERIFY(b.joinLocal());
        b.local.write("join request");
        QVERIFY(linkState(b.form->Tcp2) != TTcp::kClosed);
        QVERIFY(!I::linkpending(*b.form));
        QVERIFY(QTest::qWaitFor([&] { return b.remoteHost.hasPendingConnections(); }, 5000));
        b.remote.reset(b.remoteHost.nextPendingConnection());
        b.remote->setParent(nullptr);
        QObject::connect(b.remote.get(), &QTcpSocket::readyRead, b.remote.get(),
                         [&b] { b.atRemote += b.remote->readAll(); });
        QTRY_COMPARE(b.atRemote, QByteArray("join request"));
        QCOMPARE(linkState(b.form->Tcp2), TTcp::kConnected);
        b.form->Udp2Send(); // the host's announcement, relayed to the game
        b.remote->write("welcome");
        QTRY_COMPARE(b.atLocal, QByteArray("welcome"));
        QTest::qWait(100);
        QVERIFY(!b.remoteHost.hasPendingConnections());
        QCOMPARE(b.lines.mid(4), (QStringList{QStringLiteral("LOCAL Proxy connected! [127.0.0.1]"),
                                              QStringLiteral("Server Proxy connected! [127.0.0.2]")}));
    }

    // A server link that fails while the local game's bytes wait closes the local link, as any end of
    // the server link does; nothing is sent later on a new link.
    void waitingBytesGoWithAFailedServerLink()
    {
        Bridge b;
        QVERIFY(b.joinLocal());
        b.local.write("join request");
        QTRY_COMPARE(I::kbtotal(*b.form), 12.0 / 1024);
        b.form->Tcp2.Connect(QStringLiteral("127.0.0.2"), kGamePort, 0, 0); // nobody listens: refused
        QTRY_COMPARE(linkState(b.form->Tcp1), TTcp::kClosed);
        QCOMPARE(b.lines, (QStringList{QStringLiteral("LOCAL Proxy connected! [127.0.0.1]"),
                                       QStringLiteral("TCP Error Detected!"),
                                       QStringLiteral("Server Proxy connection CLOSED!"),
                                       QStringLiteral("LOCAL Proxy connection CLOSED!")}));
        QTRY_COMPARE(b.local.state(), QAbstractSocket::UnconnectedState);
        QVERIFY(b.connectServer());
        QVERIFY(b.joinLocal());
        b.local.write("second");
        QTRY_COMPARE(b.atRemote, QByteArray("second"));
    }

    // A host that resets the server link is an error of that link; a host that closes it is not.
    void serverLinkEnds_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("reset by the host")
            << true
            << QStringList{"TCP Error Detected!", "Server Proxy connection CLOSED!",
                           "LOCAL Proxy connection CLOSED!"};
        QTest::newRow("closed by the host")
            << false << QStringList{"Server Proxy connection CLOSED!", "LOCAL Proxy connection CLOSED!"};
    }
    void serverLinkEnds()
    {
        QFETCH(bool, reset);
        QFETCH(QStringList, lines);
        Bridge b;
        QVERIFY(b.connectServer());
        QVERIFY(b.joinLocal());
        b.local.write("ping");
        QTRY_COMPARE(b.atRemote, QByteArray("ping"));
        b.lines.clear();
        if (reset)
            resetConnection(*b.remote);
        else
            b.remote->disconnectFromHost();
        QTRY_COMPARE(linkState(b.form->Tcp1), TTcp::kClosed);
        QTest::qWait(100);
        QCOMPARE(b.lines, lines);
        QCOMPARE(linkState(b.form->Tcp2), TTcp::kClosed);
        QVERIFY(I::linkpending(*b.form));
        QVERIFY(openErrorBoxes().isEmpty());
    }
};

BRINDOCK_GUI_TEST_MAIN(TestProxyHandlers)
#include "test_proxy_handlers.moc"
