// The discovery cycle stepped handler by handler, between simulated peers on the real ports.
#include "announcement_fixture.h"
#include "base/ports.h"
#include "base/scan_periods.h"
#include "color_string.h"
#include "discovery/datagrams.h"
#include "form_fixture.h"
#include "form_inspector.h"
#include "link_state.h"

#include <QHelpEvent>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

using I = TForm1Inspector;
using brindock::kBurstPeriodMs;
using brindock::kGamePort;
using brindock::kProbePeriodMs;
using brindock::kProbePort;
using brindock::kRelayPort;
using brindock::kScanPeriodMs;
using brindock::kSearchPort;

namespace
{

const QHostAddress kLocal(QStringLiteral("127.0.0.1"));
// Separate loopback addresses let the simulated peers all use kGamePort at the same time, so the
// form can tell them apart by address only.
const QHostAddress kRemote(QStringLiteral("127.0.0.2"));
const QHostAddress kStranger(QStringLiteral("127.0.0.3"));
const QString kRemoteName = QStringLiteral("remote-host.test");
// Byte 12 is zero here, so a counter written there by a scan stands out against the captured
// packet.
const QByteArray kSearch = QByteArray::fromHex("f72f1000505833571a00000000000000");

// A peer on one address and port that keeps what it gets.
struct Peer {
    // The receive handler in bind() keeps a pointer to this Peer, so a Peer must stay where it was
    // bound. The socket member cannot be copied, which already prevents moving it by accident.
    QUdpSocket socket;
    QList<QNetworkDatagram> received;

    bool bind(const QHostAddress& address, quint16 port)
    {
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams())
                received.append(socket.receiveDatagram());
        });
        // DontShareAddress asks for sole use of the port, so a port that is already taken makes
        // bind() return false and the test stops at its QVERIFY instead of losing datagrams to
        // another socket.
        return socket.bind(address, port, QAbstractSocket::DontShareAddress);
    }
    // The datagram leaves from the address and port given to bind(), which is what the form's
    // sender check sees, so bind first. The result of the write is not looked at; a lost datagram
    // shows up as a timeout in the test that waits for it.
    void send(const QByteArray& data, const QHostAddress& to, quint16 port)
    {
        socket.writeDatagram(data, to, port);
    }
};

// The local game and the remote host, with the host's TCP port open for the server link.
struct LinkedPeers {
    Peer game, server;
    QTcpServer host;

    // UDP and TCP ports are separate, so the server peer and the TCP host can both take kGamePort
    // on kRemote. Stops at the first failure; callers wrap it in QVERIFY.
    bool up()
    {
        return game.bind(kLocal, kGamePort) && server.bind(kRemote, kGamePort) &&
               host.listen(kRemote, kGamePort);
    }
};

// Lets queued events (receive and send events of the endpoints) run.
void settle(int ms = 150)
{
    // A fixed wait is for proving that something did not happen. Where an arrival is expected, the
    // tests poll with QTRY macros instead, which end as soon as it is there.
    QTest::qWait(ms);
}

// The hint a widget shows when the mouse rests on it now.
QString hintShown(QWidget* widget)
{
    // sendEvent delivers at once and does not take ownership, so the event may live on the stack
    // and the tooltip is read after the widget has handled it.
    QHelpEvent event(QEvent::ToolTip, QPoint(2, 2), widget->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(widget, &event);
    return widget->toolTip();
}

// Shorter input is padded with zeros; longer input would write past the array, so pass at most 16
// bytes.
std::array<quint8, 16> packetOf(const QByteArray& bytes)
{
    std::array<quint8, 16> packet{};
    std::copy(bytes.cbegin(), bytes.cend(), packet.begin());
    return packet;
}

// A window whose timer does not tick by itself: the test steps it.
std::unique_ptr<TForm1> steppedForm()
{
    // With the timer off, each call of timer1Timer() is exactly one tick, so counters and bulb
    // colours can be compared tick by tick. The receive events of the endpoints still run.
    auto form = makeTestForm();
    form->timer1.setEnabled(false);
    return form;
}

// A window past the capture, scanning server.
std::unique_ptr<TForm1> scanningForm(const QString& server)
{
    // Sets the two results of a capture directly instead of sending a search to the probe port, so
    // scan tests need no local game peer.
    auto form = steppedForm();
    I::gotversion(*form) = true;
    I::searchpkt(*form) = packetOf(kSearch);
    form->ipbox->setText(server);
    return form;
}

} // namespace

// Peers and form are locals of each test, so the fixed ports are free again before the next slot
// binds them. For the same reason two runs cannot share one network namespace at the same time.
class TestDiscoveryCycle : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test and each data row, also after a failed one, so a box left open by one
    // test is not counted by the next.
    void cleanup() { closeErrorBoxes(); }

    // The box already names a host, but without a captured packet a tick only probes the local
    // game: the server gets nothing and the scan side keeps its starting look.
    void probesUntilCaptureAndNoSearch()
    {
        Peer game, server;
        QVERIFY(game.bind(kLocal, kGamePort));
        QVERIFY(server.bind(kRemote, kGamePort));
        auto form = steppedForm();
        form->ipbox->setText(kRemote.toString());

        const brindock::NamedColor expectedBulb[] = {
            brindock::NamedColor::clYellow, brindock::NamedColor::clOlive, brindock::NamedColor::clYellow};
        // Twelve ticks take the counter past its wrap: tick 10 gives 0 and tick 12 gives 2. The
        // bulb changes colour with each tick, yellow on the first and third, olive on the second.
        for (int tick = 1; tick <= 12; ++tick) {
            form->timer1Timer();
            QCOMPARE(I::probecount(*form), tick % 10);
            if (tick <= 3)
                QCOMPARE(form->bulb1->brushColor(), expectedBulb[tick - 1]);
        }
        QTRY_COMPARE(game.received.size(), 12);
        // The counter is stepped before the probe is built, so datagram 0 carries 1 and datagram 9
        // carries 0.
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(game.received[i].data(), brindock::discovery::buildProbe((i + 1) % 10));
            QCOMPARE(game.received[i].senderPort(), kProbePort);
        }
        settle();
        QVERIFY(server.received.isEmpty());
        QCOMPARE(I::scancount(*form), 0);
        QCOMPARE(form->bulb2->brushColor(), brindock::NamedColor::clRed);
        QCOMPARE(form->Label15->text(), QStringLiteral("[ ]"));
        QCOMPARE(form->timer1.Interval(), kProbePeriodMs);
    }

    // A capture needs both 16 bytes and the local address as sender. The last row sends a
    // well-formed search from another address, so only the sender check can refuse it.
    void capture_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("captured");
        QTest::newRow("16 bytes from the local game") << "127.0.0.1" << kSearch << true;
        QTest::newRow("16 bytes of any content") << "127.0.0.1" << QByteArray(16, '\x5a') << true;
        QTest::newRow("15 bytes") << "127.0.0.1" << kSearch.left(15) << false;
        QTest::newRow("17 bytes") << "127.0.0.1" << kSearch + QByteArray(1, '\0') << false;
        QTest::newRow("16 bytes from elsewhere") << "127.0.0.3" << kSearch << false;
    }
    void capture()
    {
        QFETCH(QString, from);
        QFETCH(QByteArray, data);
        QFETCH(bool, captured);
        auto form = steppedForm();
        Peer sender;
        QVERIFY(sender.bind(QHostAddress(from), kGamePort));
        sender.send(data, kLocal, kProbePort);
        // A capture arrives through a receive event and is polled for. A refusal leaves no trace
        // to wait for, so that branch waits a fixed time and then checks that the stored packet is
        // still all zeros.
        if (captured) {
            QTRY_VERIFY(I::gotversion(*form));
            QCOMPARE(I::searchpkt(*form), packetOf(data));
            QCOMPARE(form->bulb1->brushColor(), brindock::NamedColor::clLime);
        } else {
            settle();
            QVERIFY(!I::gotversion(*form));
            QCOMPARE(I::searchpkt(*form), (std::array<quint8, 16>{}));
            QCOMPARE(form->bulb1->brushColor(), brindock::NamedColor::clRed);
        }
    }

    // Once gotversion is set, the stored packet is kept, even across Reset.
    void laterCaptureKeepsTheFirst()
    {
        auto form = steppedForm();
        Peer game;
        QVERIFY(game.bind(kLocal, kGamePort));
        game.send(kSearch, kLocal, kProbePort);
        QTRY_VERIFY(I::gotversion(*form));
        // After Reset the endpoint listens again; a second search does not replace the first.
        form->Button1Click();
        QByteArray other = kSearch;
        // One changed byte makes the second search differ from the first, so a replaced packet
        // would fail the comparison below.
        other[8] = '\x1b';
        game.send(other, kLocal, kProbePort);
        settle();
        QCOMPARE(I::searchpkt(*form), packetOf(kSearch));
        QVERIFY(I::gotversion(*form));
        QCOMPARE(form->bulb1->brushColor(), brindock::NamedColor::clLime);
    }

    // Together with the next test this separates trigger and source: the event may come from Udp2,
    // but the bytes are taken from Udp3.
    void receiveAtUdp2ReadsUdp3()
    {
        auto form = steppedForm();
        Peer game;
        QVERIFY(game.bind(kLocal, kGamePort));
        // A search sent to the relay port is not what Udp3 holds: nothing is captured.
        game.send(kSearch, kLocal, kRelayPort);
        settle();
        QVERIFY(!I::gotversion(*form));
    }

    // The receive event of Udp2 runs the capture, which reads Udp3: a search waiting there, not yet
    // told by Udp3 itself, is taken at that event.
    void receiveEventOfUdp2CapturesWhatWaitsAtUdp3()
    {
        auto form = steppedForm();
        Peer game;
        QVERIFY(game.bind(kLocal, kGamePort));
        game.send(kSearch, kLocal, kProbePort); // on loopback it is waiting at once; no event has run yet
        QVERIFY(!I::gotversion(*form));
        // Raises the event by hand, without returning to the event loop, so Udp3 has had no chance
        // to announce the datagram itself.
        emit form->Udp2.OnReceive();
        QVERIFY(I::gotversion(*form));
        QCOMPARE(I::searchpkt(*form), packetOf(kSearch));
        QCOMPARE(form->bulb1->brushColor(), brindock::NamedColor::clLime);
        // A capture stops the endpoint. This is why laterCaptureKeepsTheFirst has to press Reset
        // before a second search can reach the form at all.
        QVERIFY(form->Udp3.isStopped());
    }

    // Odd scans leave the bulb yellow and even ones olive. The tenth scan sends 0 and the eleventh
    // 1, so the wrap does not disturb the alternation.
    void scans_data()
    {
        QTest::addColumn<int>("scans");
        QTest::addColumn<int>("lastCounter");
        QTest::addColumn<brindock::NamedColor>("bulb");
        QTest::newRow("first scan") << 1 << 1 << brindock::NamedColor::clYellow;
        QTest::newRow("second scan") << 2 << 2 << brindock::NamedColor::clOlive;
        QTest::newRow("counter wraps") << 10 << 0 << brindock::NamedColor::clOlive;
        QTest::newRow("after the wrap") << 11 << 1 << brindock::NamedColor::clYellow;
    }
    void scans()
    {
        QFETCH(int, scans);
        QFETCH(int, lastCounter);
        QFETCH(brindock::NamedColor, bulb);
        Peer server;
        QVERIFY(server.bind(kRemote, kGamePort));
        auto form = scanningForm(kRemote.toString());
        for (int i = 0; i < scans; ++i)
            form->timer1Timer();
        // The first scan of the run sets 330 ms: fastticks starts at 0.
        QCOMPARE(form->timer1.Interval(), kScanPeriodMs);
        QCOMPARE(form->bulb2->brushColor(), bulb);
        QCOMPARE(form->Label15->text(), QStringLiteral("[127.0.0.2]"));
        QCOMPARE(I::scancount(*form), lastCounter);
        // Waits for all scans before looking at the last one; otherwise last() could be an earlier
        // datagram with a lower counter.
        QTRY_COMPARE(server.received.size(), scans);
        const QByteArray last = server.received.last().data();
        // Apart from byte 12, the search sent to the host must be the captured packet unchanged,
        // because the two slices around that byte are compared with kSearch.
        QCOMPARE(last.size(), 16);
        QCOMPARE(quint8(last.at(12)), quint8(lastCounter));
        QCOMPARE(last.left(12), kSearch.left(12));
        QCOMPARE(last.mid(13), kSearch.mid(13));
        QCOMPARE(server.received.last().senderPort(), kSearchPort);
    }

    // Four scans go to an address where no peer listens and bring the counter to 4. Editing the
    // text starts it over, so the new host sees 1 as its first counter, not 5.
    void editOfTheBoxRestartsTheCounter()
    {
        Peer server;
        QVERIFY(server.bind(kRemote, kGamePort));
        auto form = scanningForm(QStringLiteral("127.0.0.9"));
        for (int i = 0; i < 4; ++i)
            form->timer1Timer();
        form->ipbox->setText(kRemote.toString());
        form->timer1Timer();
        QTRY_COMPARE(server.received.size(), 1);
        QCOMPARE(quint8(server.received[0].data().at(12)), quint8(1));
    }

    // While fastticks is above zero each scan takes one off and the burst period stays. The scan
    // that brings it to 0 also switches to the normal scan period.
    void burstOfThirtyScans()
    {
        Peer server;
        QVERIFY(server.bind(kRemote, kGamePort));
        auto form = scanningForm(kRemote.toString());
        // As the proxy leaves it when the local link closes.
        form->timer1.setInterval(kProbePeriodMs);
        I::fastticks(*form) = 30;
        form->timer1.setInterval(kBurstPeriodMs);
        // 29 ticks bring fastticks from 30 down to 1. The 30th is checked separately below, since
        // it is the one that changes the interval.
        for (int i = 1; i < 30; ++i) {
            form->timer1Timer();
            QCOMPARE(I::fastticks(*form), 30 - i);
            QCOMPARE(form->timer1.Interval(), kBurstPeriodMs);
        }
        form->timer1Timer();
        QCOMPARE(I::fastticks(*form), 0);
        QCOMPARE(form->timer1.Interval(), kScanPeriodMs);
        QTRY_COMPARE(server.received.size(), 30);
    }

    // With a captured packet and an empty box, a tick is a complete no-op: it neither scans nor
    // falls back to probing, and it uses up none of the burst.
    void emptyBoxTickChangesNothing()
    {
        Peer server;
        QVERIFY(server.bind(kRemote, kGamePort));
        auto form = scanningForm(kRemote.toString());
        // One real scan first, so that bulb and label have left their starting values and a tick
        // that resets them would be noticed.
        form->timer1Timer();
        form->ipbox->setText(QString());
        I::fastticks(*form) = 7;
        form->timer1.setInterval(kBurstPeriodMs);
        // The state is recorded after the box was cleared, because the edit itself restarts the
        // counter. What is compared below is the effect of the ticks alone.
        const brindock::NamedColor bulb = form->bulb2->brushColor();
        const QString label = form->Label15->text();
        const int counter = I::scancount(*form);
        for (int i = 0; i < 3; ++i)
            form->timer1Timer();
        QCOMPARE(form->bulb2->brushColor(), bulb);
        QCOMPARE(form->Label15->text(), label);
        QCOMPARE(I::scancount(*form), counter);
        QCOMPARE(I::fastticks(*form), 7);
        QCOMPARE(form->timer1.Interval(), kBurstPeriodMs);
        QCOMPARE(form->bulb1->brushColor(), brindock::NamedColor::clRed); // no probe either
        settle();
        // The one datagram is from the scan made before the box was cleared.
        QCOMPARE(server.received.size(), 1);
    }

    // These texts yield no address to send to. The first is what the box holds while a player is
    // still typing, so a scan must cope with it quietly.
    void textThatIsNoAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("half-typed address") << "10.0.";
        QTest::newRow("three parts") << "127.0.0";
        QTest::newRow("part too large") << "127.0.0.256";
        QTest::newRow("a blank") << " ";
        QTest::newRow("blank inside") << "127.0. 0.2";
        QTest::newRow("port typed") << "127.0.0.2:6112";
        QTest::newRow("bad name") << "-host-";
    }
    void textThatIsNoAddressSendsNothing()
    {
        QFETCH(QString, text);
        Peer server;
        QVERIFY(server.bind(kRemote, kGamePort));
        auto form = scanningForm(text);
        for (int i = 0; i < 3; ++i)
            form->timer1Timer();
        // The scan runs as always and sends nothing; no error box.
        QCOMPARE(form->Label15->text(), QLatin1Char('[') + text + QLatin1Char(']'));
        // The counter steps even though nothing is sent. The three ticks run back to back, well
        // before the delay after which such a text is reported, so no box is expected yet.
        QCOMPARE(I::scancount(*form), 3);
        settle();
        QVERIFY(server.received.isEmpty());
        QVERIFY(openErrorBoxes().isEmpty());
    }

    // Covers the whole path for a host name: lookup, search, sender check, relay and link all have
    // to end at the same address.
    void nameIsLookedUpWithoutBlocking()
    {
        // The test's namespace names the remote host at 127.0.0.2 (tests/support/netns-run.sh).
        if (QHostInfo::fromName(kRemoteName).addresses().value(0) != kRemote)
            QSKIP("remote-host.test is not known here: no private mount namespace for the test's hosts file");
        Peer server;
        Peer game;
        QTcpServer host; // the server link that follows the relay goes there, and stays
        QVERIFY(server.bind(kRemote, kGamePort));
        QVERIFY(game.bind(kLocal, kGamePort));
        QVERIFY(host.listen(kRemote, kGamePort));
        auto form = scanningForm(kRemoteName);
        // The scan that starts the lookup sends nothing, and nothing goes out when the answer comes.
        form->timer1Timer();
        QCOMPARE(I::scancount(*form), 1);
        settle(300);
        QVERIFY(server.received.isEmpty());
        // The macro evaluates its expression again on each poll, so each poll is one more scan.
        // The first scan after the lookup has finished is the one that sends.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                form->timer1Timer();
                return !server.received.isEmpty();
            }(),
            10000);
        QCOMPARE(server.received.first().data().size(), 16);
        QVERIFY(openErrorBoxes().isEmpty());
        // The sender check takes the same resolution: the answer is relayed.
        const QByteArray info = makeAnnouncement(60, QByteArray("Named\0", 6), 4, 1, 3);
        server.send(info, kLocal, kSearchPort);
        // Picks out the datagram that came from the relay port. It returns an empty array while
        // there is none, so the QTRY_COMPARE below keeps polling.
        const auto relayed = [&] {
            for (const QNetworkDatagram& datagram : game.received)
                if (datagram.senderPort() == kRelayPort)
                    return datagram.data();
            return QByteArray();
        };
        QTRY_COMPARE(relayed(), info);
        QCOMPARE(form->gname->text(), QStringLiteral("Named"));
        QTRY_VERIFY(host.hasPendingConnections()); // the link goes to the name's address too
    }

    // The .invalid domain is reserved and never resolves, so the lookup is sure to fail. How soon
    // depends on the resolver, hence the long timeout and a new scan on each poll.
    void failedNameIsReportedOnce()
    {
        auto form = scanningForm(QStringLiteral("no-such-host.invalid"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                brindock::dispatch([&] { form->ScanServer(); });
                return !openErrorBoxes().isEmpty();
            }(),
            20000);
        QVERIFY(openErrorBoxes().first()->text().contains(QStringLiteral("no-such-host.invalid")));
        closeErrorBoxes();
        // Further scans of the same failed name must stay silent, or a running timer would open
        // box after box. Events are processed each time so that a late report would show up here.
        for (int i = 0; i < 10; ++i) {
            brindock::dispatch([&] { form->ScanServer(); });
            QApplication::processEvents();
        }
        QVERIFY(openErrorBoxes().isEmpty());
    }

    // A text that names no host is told once it has stood a moment, saying what is wrong; the scans
    // go on sending nothing, and no second box follows.
    void textThatIsNoAddressIsReportedOnce_data()
    {
        // The second column is a fragment of the message, not the whole text, so the wording
        // around it can change without breaking the test.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("told");
        QTest::newRow("port typed") << "127.0.0.2:6112"
                                    << "the port is always 6112";
        QTest::newRow("IPv6") << "::1"
                              << "is an IPv6 address";
        QTest::newRow("tab at the end") << "127.0.0.2\t"
                                        << "begins or ends with a blank or tab";
        QTest::newRow("underscore") << "game_host"
                                    << "holds \"_\"";
    }
    void textThatIsNoAddressIsReportedOnce()
    {
        QFETCH(QString, text);
        QFETCH(QString, told);
        Peer server;
        QVERIFY(server.bind(kRemote, kGamePort));
        auto form = scanningForm(text);
        QElapsedTimer waited;
        waited.start();
        // Keeps scanning until a box appears or 5 s have passed. If none came, the size check
        // after the loop fails instead of the loop hanging.
        while (openErrorBoxes().isEmpty() && waited.elapsed() < 5000) {
            brindock::dispatch([&] { form->timer1Timer(); });
            QTest::qWait(50);
        }
        QCOMPARE(openErrorBoxes().size(), 1);
        // The report must not come early, since a text that is still being typed is often no
        // address for a moment.
        QVERIFY(waited.elapsed() >= 1400);
        QVERIFY2(openErrorBoxes().first()->text().contains(told),
                 qPrintable(openErrorBoxes().first()->text()));
        closeErrorBoxes();
        // Ten more ticks with the same text check that the report is not repeated.
        for (int i = 0; i < 10; ++i) {
            brindock::dispatch([&] { form->timer1Timer(); });
            QTest::qWait(20);
        }
        QVERIFY(openErrorBoxes().isEmpty());
        QVERIFY(server.received.isEmpty());
        QCOMPARE(form->Label15->text(), QLatin1Char('[') + text + QLatin1Char(']'));
    }

    // This computer's own address is no game server: something answering the search on 127.0.0.1
    // (the local game) gets nothing, no link is made, and the player is told once.
    void thisComputerIsToldOnceAndGetsNothing_data()
    {
        // The rows reach this computer in different ways: directly, with padded digits, through
        // the any address and through a name that has to be resolved first.
        QTest::addColumn<QString>("text");
        QTest::newRow("127.0.0.1") << "127.0.0.1";
        QTest::newRow("with leading zeros") << "127.000.000.001";
        QTest::newRow("any address") << "0.0.0.0";
        QTest::newRow("localhost") << "localhost";
    }
    void thisComputerIsToldOnceAndGetsNothing()
    {
        QFETCH(QString, text);
        Peer game;
        QVERIFY(game.bind(kLocal, kGamePort));
        auto form = scanningForm(text);
        QElapsedTimer waited;
        waited.start();
        // The limit is longer than in the test before because localhost goes through a lookup
        // before it can be recognised.
        while (openErrorBoxes().isEmpty() && waited.elapsed() < 10000) {
            brindock::dispatch([&] { form->timer1Timer(); });
            QTest::qWait(50);
        }
        QCOMPARE(openErrorBoxes().size(), 1);
        QVERIFY2(openErrorBoxes().first()->text().contains(QStringLiteral("is this computer")),
                 qPrintable(openErrorBoxes().first()->text()));
        closeErrorBoxes();
        for (int i = 0; i < 10; ++i) {
            brindock::dispatch([&] { form->timer1Timer(); });
            QTest::qWait(20);
        }
        emit form->Udp2.OnSend(); // as after a relay: no link to this computer either
        settle();
        QVERIFY(openErrorBoxes().isEmpty());
        QVERIFY(game.received.isEmpty());
        QCOMPARE(form->Tcp2.State(), 0);
    }

    // 50 and 51 bytes are the two sides of the reading limit. Relaying has no such limit, as the
    // 16-byte row shows.
    void relay_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("read");
        QTest::newRow("search-sized") << QByteArray(16, '\x30') << false;
        QTest::newRow("50 bytes") << makeAnnouncement(50, QByteArray("Short\0", 6), 9, 1, 8) << false;
        QTest::newRow("51 bytes") << makeAnnouncement(51, QByteArray("Edge\0", 5), 9, 1, 8) << true;
        QTest::newRow("full game info")
            << makeAnnouncement(140, QByteArray("Full House\0", 11), 9, 1, 8) << true;
    }
    // Whatever the host sends is passed on to the local game; only a datagram long enough to be
    // read also fills the game fields.
    void relay()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, read);
        Peer game, server;
        QVERIFY(game.bind(kLocal, kGamePort));
        QVERIFY(server.bind(kRemote, kGamePort));
        // The remote host takes the server link that the relay asks for; a refused link would end
        // at once and its end empties the game fields.
        QTcpServer host;
        QVERIFY(host.listen(kRemote, kGamePort));
        auto form = scanningForm(kRemote.toString());
        // Marker texts tell untouched fields from emptied ones: after an unreadable datagram they
        // must still be there.
        form->gname->setText(QStringLiteral("before"));
        form->gmax->setText(QStringLiteral("b"));
        form->gemp->setText(QStringLiteral("e"));
        server.send(data, kLocal, kSearchPort);
        QTRY_COMPARE(game.received.size(), 1);
        QCOMPARE(game.received[0].data(), data);
        // The game gets the bytes unchanged, but from this computer's address and the relay port
        // instead of from the host.
        QCOMPARE(game.received[0].senderAddress(), kLocal);
        QCOMPARE(game.received[0].senderPort(), kRelayPort);
        if (read) {
            const auto info = brindock::discovery::readAnnouncement(data);
            QCOMPARE(form->gname->text(), info->gameName);
            QCOMPARE(form->gmax->text(), QStringLiteral("9"));
            // 8 available minus 1 used gives 7.
            QCOMPARE(form->gemp->text(), QStringLiteral("7"));
        } else {
            QCOMPARE(form->gname->text(), QStringLiteral("before"));
            QCOMPARE(form->gmax->text(), QStringLiteral("b"));
            QCOMPARE(form->gemp->text(), QStringLiteral("e"));
        }
    }

    // Relaying hangs on the receive event of the search endpoint, not on the timer. The first
    // relay also opens the server link and clears linkpending, which stops later relays from
    // opening a second one.
    void relayWhileTimerStoppedAndLinkRequestedOnce()
    {
        Peer game, server;
        QVERIFY(game.bind(kLocal, kGamePort));
        QVERIFY(server.bind(kRemote, kGamePort));
        QTcpServer host;
        QVERIFY(host.listen(kRemote, kGamePort));
        auto form = scanningForm(kRemote.toString());
        QVERIFY(!form->timer1.Enabled());
        const QByteArray info = makeAnnouncement(80, QByteArray("Linked\0", 7), 12, 2, 10);
        server.send(info, kLocal, kSearchPort);
        QTRY_VERIFY(host.hasPendingConnections());
        QVERIFY(!I::linkpending(*form));
        QCOMPARE(form->gname->text(), QStringLiteral("Linked"));
        // Taking the connection empties the server's queue, so a second link would be visible in
        // the check at the end. The socket stays owned by the host object.
        QTcpSocket* link = host.nextPendingConnection();
        QCOMPARE(link->peerAddress(), kLocal);
        // Relays while the link is set up or up open nothing more.
        server.send(info, kLocal, kSearchPort);
        server.send(info, kLocal, kSearchPort);
        // Three relays are the first one plus the two sent while the link existed.
        QTRY_COMPARE(game.received.size(), 3);
        settle();
        QVERIFY(!host.hasPendingConnections());
        QVERIFY(!I::linkpending(*form));
    }

    // A send event of Udp2 while the box names no known host opens nothing and keeps the request
    // for the next relay, which then opens the link.
    void linkRequestWaitsForAKnownAddress()
    {
        LinkedPeers peers;
        QVERIFY(peers.up());
        auto form = scanningForm(QStringLiteral("127.0.0."));
        // A new form starts with the request pending; no relay is needed to set it.
        QVERIFY(I::linkpending(*form));
        // Calls the handler directly, as if a relay had just gone out, because with this text no
        // real relay could take place.
        form->Udp2Send();
        settle();
        QCOMPARE(linkState(form->Tcp2), TTcp::kClosed);
        QVERIFY(I::linkpending(*form));
        QVERIFY(!peers.host.hasPendingConnections());
        // Completing the address opens nothing by itself. The link follows from the announcement
        // sent next, whose relay finds the request still pending.
        form->ipbox->setText(kRemote.toString());
        peers.server.send(makeAnnouncement(80, QByteArray("Later\0", 6), 12, 2, 10), kLocal, kSearchPort);
        QTRY_VERIFY(peers.host.hasPendingConnections());
        QVERIFY(!I::linkpending(*form));
    }

    // With the relay endpoint closed (its failed Open was reported then), announcements are neither
    // relayed nor read out, and no report follows for each of them.
    void noRelayWhileTheRelayEndpointIsClosed()
    {
        LinkedPeers peers;
        QVERIFY(peers.up());
        auto form = scanningForm(kRemote.toString());
        // Closes only the relay side; the search endpoint still receives, so the announcements do
        // reach the form and are dropped there.
        form->Udp2.Close();
        form->gname->setText(QStringLiteral("kept"));
        for (int i = 0; i < 3; ++i)
            peers.server.send(makeAnnouncement(80, QByteArray("Dropped\0", 8), 12, 2, 10), kLocal,
                              kSearchPort);
        settle(300);
        QVERIFY(openErrorBoxes().isEmpty());
        QVERIFY(peers.game.received.isEmpty());
        QCOMPARE(form->gname->text(), QStringLiteral("kept"));
        QCOMPARE(form->gmax->text(), QString());
        // Since no relay went out, the link request is not used up and would still be served once
        // relaying works again.
        QVERIFY(I::linkpending(*form));
        QVERIFY(!peers.host.hasPendingConnections());
    }

    // Reset sets linkpending again, so the next announcement opens a new link although one had
    // been opened before.
    void resetAsksForTheLinkAgain()
    {
        Peer server;
        QVERIFY(server.bind(kRemote, kGamePort));
        QTcpServer host;
        QVERIFY(host.listen(kRemote, kGamePort));
        auto form = scanningForm(kRemote.toString());
        const QByteArray info = makeAnnouncement(80, QByteArray("Again\0", 6), 12, 2, 10);
        server.send(info, kLocal, kSearchPort);
        QTRY_VERIFY(host.hasPendingConnections());
        // Takes the first link out of the queue. Left there, it would satisfy the
        // hasPendingConnections() check below without a second link.
        host.nextPendingConnection();
        form->Button1Click();
        QVERIFY(I::linkpending(*form));
        server.send(info, kLocal, kSearchPort);
        QTRY_VERIFY(host.hasPendingConnections());
        QVERIFY(!I::linkpending(*form));
    }

    // Only the sender's address is wrong here: port, size and content are those of a valid
    // announcement. Such a datagram must not reach the game, the fields or the link.
    void strangerIsNotRelayed()
    {
        Peer game, server, stranger;
        QVERIFY(game.bind(kLocal, kGamePort));
        QVERIFY(server.bind(kRemote, kGamePort));
        QVERIFY(stranger.bind(kStranger, kGamePort));
        QTcpServer host;
        QVERIFY(host.listen(kRemote, kGamePort));
        auto form = scanningForm(kRemote.toString());
        form->gname->setText(QStringLiteral("kept"));
        stranger.send(makeAnnouncement(80, QByteArray("Planted\0", 8), 12, 0, 12), kLocal, kSearchPort);
        // The stranger even sends from the remote host's port, and to the remote host's own box text.
        stranger.send(makeAnnouncement(80, QByteArray("Planted\0", 8), 12, 0, 12), kLocal, kSearchPort);
        settle(300);
        QVERIFY(game.received.isEmpty());
        QCOMPARE(form->gname->text(), QStringLiteral("kept"));
        QCOMPARE(form->gmax->text(), QString());
        QVERIFY(I::linkpending(*form));
        QVERIFY(!host.hasPendingConnections());
    }

    // The sender is compared with the address that the box stands for. An unfinished text stands
    // for none, so even the real host's announcement is dropped.
    void noAnswerWhileTheBoxNamesNoHost()
    {
        Peer game, server;
        QVERIFY(game.bind(kLocal, kGamePort));
        QVERIFY(server.bind(kRemote, kGamePort));
        auto form = scanningForm(QStringLiteral("10.0."));
        server.send(makeAnnouncement(80, QByteArray("x\0", 2), 1, 0, 1), kLocal, kSearchPort);
        settle();
        QVERIFY(game.received.isEmpty());
    }

    // Follows the status texts and hints from a fresh form through capture and first scan to
    // counted answers.
    void versionAndAnswersInStatusAndHints()
    {
        auto form = steppedForm();
        QCOMPARE(form->capturedVersionText(), QStringLiteral("not captured yet"));
        QCOMPARE(hintShown(form->bulb1), QStringLiteral("Local game: not captured yet"));
        // Before any scan the text is "none". After the first scan it names the address with a
        // count of 0, as checked further down.
        QCOMPARE(hintShown(form->bulb2), QStringLiteral("Answers from the host: none"));
        Peer game, server, stranger;
        QVERIFY(game.bind(kLocal, kGamePort));
        QVERIFY(server.bind(kRemote, kGamePort));
        QVERIFY(stranger.bind(kStranger, kGamePort));
        game.send(kSearch, kLocal, kProbePort);
        QTRY_VERIFY(I::gotversion(*form));
        QCOMPARE(form->capturedVersionText(), QStringLiteral("The Frozen Throne 1.26"));
        QCOMPARE(hintShown(form->bulb1), QStringLiteral("Local game: The Frozen Throne 1.26"));

        form->ipbox->setText(kRemote.toString());
        form->timer1Timer();
        QCOMPARE(form->hostAnswersText(), QStringLiteral("0 from [127.0.0.2]"));
        const QByteArray info = makeAnnouncement(60, QByteArray("Counted\0", 8), 4, 1, 3);
        for (int i = 0; i < 3; ++i)
            server.send(info, kLocal, kSearchPort);
        stranger.send(info, kLocal, kSearchPort); // not the host: not an answer
        // Three relays show that the host's datagrams were handled. The wait after them gives the
        // stranger's datagram time to be counted by mistake.
        QTRY_COMPARE(game.received.size(), 3);
        settle();
        // Only the beginning is compared because the time since the last answer differs from run
        // to run; "0." requires it to be under a second.
        QVERIFY2(form->hostAnswersText().startsWith(QStringLiteral("3 from [127.0.0.2], the last 0.")),
                 qPrintable(form->hostAnswersText()));
        QVERIFY(
            hintShown(form->bulb2).startsWith(QStringLiteral("Answers from the host: 3 from [127.0.0.2]")));
    }

    // With the limit made short, so the test need not wait 10 s: the real limit is run end to end.
    void silentHostIsToldOncePerAddress()
    {
        using namespace std::chrono_literals;
        Peer silent, answering;
        QVERIFY(silent.bind(kRemote, kGamePort));
        QVERIFY(answering.bind(kStranger, kGamePort));
        QTcpServer host; // takes the server link that the first relay asks for
        QVERIFY(host.listen(kStranger, kGamePort));
        auto form = scanningForm(kRemote.toString());
        // Replaces the object after the form is built and before the first scan, so the whole
        // count runs with the 400 ms limit.
        I::hostAnswers(*form) = brindock::discovery::HostAnswers(400ms);
        QStringList lines;
        connect(form.get(), &TForm1::consoleLineAdded, this, [&](const QString& line) {
            if (line.startsWith(QLatin1String("No answer")))
                lines.append(line);
        });

        // Scans about every 60 ms for the given span. With answer set, the second peer sends an
        // announcement after each tick, so the silence never comes near the limit.
        const auto scanFor = [&](std::chrono::milliseconds span, bool answer) {
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < span.count()) {
                form->timer1Timer();
                if (answer)
                    answering.send(makeAnnouncement(60, QByteArray("Open\0", 5), 4, 1, 3), kLocal,
                                   kSearchPort);
                QTest::qWait(60);
            }
        };
        scanFor(250ms, false);
        QVERIFY(lines.isEmpty()); // not before the limit
        // Together with the first 250 ms this makes about 850 ms of silence, past the 400 ms
        // limit, so the line is due by now.
        scanFor(600ms, false);
        // The 0.4 s comes from the shortened limit, and the version from the packet that
        // scanningForm stored.
        QCOMPARE(lines, QStringList{QStringLiteral(
                            "No answer from [127.0.0.2] for 0.4 s. The host must be in the game's Local Area "
                            "Network screen with a game open, run the same game version (The Frozen Throne "
                            "1.26), and have UDP and TCP port 6112 reachable.")});
        QVERIFY(form->cons->toPlainText().contains(lines.first()));
        scanFor(900ms, false);
        QCOMPARE(lines.size(), 1); // once

        // A host that answers is not told of, however long it is scanned.
        form->ipbox->setText(kStranger.toString());
        // 1200 ms is three times the limit, so a count that answers did not restart would report
        // this host.
        scanFor(1200ms, true);
        QCOMPARE(lines.size(), 1);
        QVERIFY(I::hostAnswers(*form).count() >= 5); // one an iteration, about 20

        // The first address typed again: told before. A new one: its own line.
        form->ipbox->setText(kRemote.toString());
        // 700 ms would be enough for a report; none comes because addresses already told are
        // remembered across changes of the box.
        scanFor(700ms, false);
        QCOMPARE(lines.size(), 1);
        // No peer is bound to this address, so it stays silent, and as a new address it gets a
        // line of its own.
        form->ipbox->setText(QStringLiteral("127.0.0.4"));
        scanFor(900ms, false);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().startsWith(QStringLiteral("No answer from [127.0.0.4] for 0.4 s.")));
    }
};

BRINDOCK_GUI_TEST_MAIN(TestDiscoveryCycle)
#include "test_discovery_cycle.moc"
