// The TCP listener on real sockets: one accept event per connection, the peer's address, what
// becomes of a connection nobody takes, Listen, Close, and a link adopting an accepted connection.
#include "base/ports.h"
#include "link_state.h"
#include "sockets/socket_error.h"
#include "sockets/tdaemon.h"
#include "sockets/ttcp.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <optional>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/resource.h>
#endif

using brindock::kGamePort;
using brindock::SocketError;

namespace
{

// The local game, or a stranger, connecting from the given address.
std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress& from, quint16 port = kGamePort)
{
    // The socket comes back still connecting, because connectToHost only starts the attempt. The
    // caller must run the event loop, as the QTRY macros do, before either end sees the
    // connection.
    auto client = std::make_unique<QTcpSocket>();
    if (from != QHostAddress(QHostAddress::LocalHost))
        client->bind(from, 0);
    client->connectToHost(QHostAddress::LocalHost, port);
    return client;
}

// Tells whether the port is free by taking it for a moment: the probe closes when it goes out of
// scope, so asking does not hold the port.
bool canListen(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

} // namespace

// Each test makes its own daemon on the stack, most of them on the same fixed port. The daemon's
// end at the close of a test frees the port for the next one and cuts the lambdas that refer to
// the test's locals.
class TestTDaemon : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first and then calls the test of the same name once for
    // each row it added.
    void acceptGivesConnectionWithPeerAddress_data();
    void acceptGivesConnectionWithPeerAddress();
    void connectionNotTakenIsClosed_data();
    void connectionNotTakenIsClosed();
    void listenOnListeningPortLeavesItListening();
    void listenOnAnotherPortMoves();
    void listenRefusesPortInUse_data();
    void listenRefusesPortInUse();
    void closeFreesPortForLaterListen();
    void acceptedConnectionAdoptedByLink();
    void failedAcceptIsToldAndListeningGoesOn();
};

void TestTDaemon::acceptGivesConnectionWithPeerAddress_data()
{
    QTest::addColumn<QString>("from");
    QTest::newRow("local game") << "127.0.0.1";
    QTest::newRow("stranger") << "127.0.0.5";
}

void TestTDaemon::acceptGivesConnectionWithPeerAddress()
{
    QFETCH(QString, from);
    TDaemon daemon(QHostAddress::LocalHost);
    daemon.Listen(kGamePort, 0, 1);
    QVERIFY(daemon.isListening());
    QCOMPARE(daemon.port(), kGamePort);
    std::optional<brindock::AcceptedSocket> accepted;
    // Starts as true so that the check below fails unless the handler ran and its second Accept
    // gave an invalid handle.
    bool secondValid = true;
    int events = 0;
    // One event stands for one connection: the first Accept takes it and a second in the same
    // event finds nothing.
    connect(&daemon, &TDaemon::OnAccept, this, [&] {
        ++events;
        accepted = daemon.Accept();
        secondValid = daemon.Accept().isValid();
    });

    auto client = connectFrom(QHostAddress(from));
    QTRY_COMPARE(events, 1);
    QVERIFY(accepted && accepted->isValid());
    QVERIFY(!secondValid);
    QVERIFY(!daemon.Accept().isValid()); // outside the event there is nothing to take
    QTRY_COMPARE(client->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(accepted->peerAddress(), QHostAddress(from));
    QCOMPARE(accepted->peerPort(), client->localPort());
    // A surplus event cannot be waited for, so the loop gets a fixed time in which one would show.
    QTest::qWait(100);
    QCOMPARE(events, 1);
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState); // held open while owned

    accepted->close();
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
}

void TestTDaemon::connectionNotTakenIsClosed_data()
{
    QTest::addColumn<QString>("handler");
    QTest::newRow("no Accept") << "none";
    QTest::newRow("Accept, handle dropped") << "drop";
    QTest::newRow("Accept, closed at once") << "close";
}

void TestTDaemon::connectionNotTakenIsClosed()
{
    QFETCH(QString, handler);
    TDaemon daemon(QHostAddress::LocalHost);
    daemon.Listen(kGamePort, 0, 1);
    int events = 0;
    connect(&daemon, &TDaemon::OnAccept, this, [&] {
        ++events;
        // In the "none" row neither branch runs. In the "drop" row the returned handle is a
        // temporary that dies at the end of its statement, and the connection has to end with it.
        if (handler == "drop")
            daemon.Accept();
        else if (handler == "close")
            daemon.Accept().close();
    });
    // The second round shows that a connection lost in the first does not stop later ones from
    // being accepted.
    for (int round = 1; round <= 2; ++round) {
        auto client = connectFrom(QHostAddress::LocalHost);
        // The spy is in place before the loop runs, so the signal cannot be missed. A socket emits
        // disconnected only after it was connected, so a refused connection would not pass here.
        QSignalSpy ended(client.get(), &QTcpSocket::disconnected);
        QTRY_COMPARE(events, round);
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(daemon.isListening()); // the listener goes on waiting
    }
}

void TestTDaemon::listenOnListeningPortLeavesItListening()
{
    TDaemon daemon(QHostAddress::LocalHost);
    daemon.Listen(kGamePort, 0, 1);
    int events = 0;
    std::optional<brindock::AcceptedSocket> accepted;
    // Listen is also called from within the accept event, where the listener must survive it.
    connect(&daemon, &TDaemon::OnAccept, this, [&] {
        ++events;
        accepted = daemon.Accept();
        // As a link's end does after Reset has opened the listener again.
        daemon.Listen(kGamePort, 0, 1);
    });
    daemon.Listen(kGamePort, 0, 1);
    QVERIFY(daemon.isListening());
    auto first = connectFrom(QHostAddress::LocalHost);
    // The first connection proves the repeated Listen outside the handler harmless; the second one
    // proves it for the call inside.
    QTRY_COMPARE(events, 1);
    auto second = connectFrom(QHostAddress::LocalHost);
    QTRY_COMPARE(events, 2);
    QVERIFY(accepted && accepted->isValid());
    QVERIFY(daemon.isListening());
    QCOMPARE(daemon.port(), kGamePort);
}

void TestTDaemon::listenOnAnotherPortMoves()
{
    TDaemon daemon(QHostAddress::LocalHost);
    daemon.Listen(kGamePort, 0, 1);
    daemon.Listen(0, 0, 1); // any other port: the one the system gives
    const quint16 other = daemon.port();
    // port() has to report the number the system chose, not the 0 that was asked for.
    QVERIFY(other != 0 && other != kGamePort);
    // Moving gives up the old port and holds the new one, which the two probes check from outside.
    QVERIFY(canListen(kGamePort));
    QVERIFY(!canListen(other));
}

void TestTDaemon::listenRefusesPortInUse_data()
{
    // The column type must match exactly, so the rows build a QHostAddress instead of passing the
    // enum value.
    QTest::addColumn<QHostAddress>("holder");
    QTest::newRow("on loopback") << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("on every address") << QHostAddress(QHostAddress::AnyIPv4);
}

void TestTDaemon::listenRefusesPortInUse()
{
    QFETCH(QHostAddress, holder);
    QTcpServer other;
    QVERIFY(other.listen(holder, kGamePort));
    TDaemon daemon(QHostAddress::LocalHost);
    try {
        daemon.Listen(kGamePort, 0, 1);
        // Reached only if Listen did not throw.
        QFAIL("listened on a port in use");
    } catch (const SocketError& e) {
        QVERIFY2(e.message().contains("6112"), qPrintable(e.message()));
        QVERIFY2(e.message().contains("in use"), qPrintable(e.message()));
        QCOMPARE(e.number(), brindock::wsa::kAddressInUse);
    }
    // A refused Listen leaves the daemon closed but usable: once the holder is gone, the same
    // object listens on the same port.
    QVERIFY(!daemon.isListening());
    other.close();
    daemon.Listen(kGamePort, 0, 1);
    QVERIFY(daemon.isListening());
}

void TestTDaemon::closeFreesPortForLaterListen()
{
    TDaemon daemon(QHostAddress::LocalHost);
    daemon.Close(); // never listened: nothing happens
    daemon.Listen(kGamePort, 0, 1);
    std::optional<brindock::AcceptedSocket> accepted;
    connect(&daemon, &TDaemon::OnAccept, this, [&] { accepted = daemon.Accept(); });

    // A connection this side ends first leaves its port in TIME_WAIT: no hindrance to a later Listen.
    auto client = connectFrom(QHostAddress::LocalHost);
    QTRY_VERIFY(accepted.has_value());
    // The two ends learn of the connection separately, so both are waited for before this side
    // closes it.
    QTRY_COMPARE(client->state(), QAbstractSocket::ConnectedState);
    accepted->close();
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);

    daemon.Close();
    QVERIFY(!daemon.isListening());
    daemon.Close(); // closed already: nothing happens
    auto refused = connectFrom(QHostAddress::LocalHost);
    QTRY_COMPARE(refused->error(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(canListen(kGamePort));

    // Emptied so that the last check can only be met by the new connection, not by the handle left
    // from the first.
    accepted.reset();
    daemon.Listen(kGamePort, 0, 1);
    auto again = connectFrom(QHostAddress::LocalHost);
    QTRY_VERIFY(accepted.has_value() && accepted->isValid());
}

void TestTDaemon::acceptedConnectionAdoptedByLink()
{
    TDaemon daemon(QHostAddress::LocalHost);
    daemon.Listen(kGamePort, 0, 1);
    TTcp link;
    QList<TTcp::LinkState> states;
    connect(&link, &TTcp::OnState, this, [&] { states.append(linkState(link)); });
    connect(&daemon, &TDaemon::OnAccept, this, [&] {
        // The handle is local to the handler, and a dropped handle closes its connection.
        // release() takes the socket out of it, so the link stays connected after the handler
        // returns.
        brindock::AcceptedSocket connection = daemon.Accept();
        if (connection.peerAddress() == QHostAddress(QHostAddress::LocalHost))
            link.setSocket(connection.release());
    });
    QByteArray received;
    // TCP keeps no message borders, so the text may come in several pieces, which are joined
    // before comparing.
    connect(&link, &TTcp::OnReceive, this, [&] {
        QByteArray data;
        link.Receive(data);
        received += data;
    });

    auto game = connectFrom(QHostAddress::LocalHost);
    QTRY_COMPARE(linkState(link), TTcp::kConnected);
    // Adopting a connected socket reports one state only, with no connecting state before it.
    QCOMPARE(states, QList<TTcp::LinkState>{TTcp::kConnected});
    QCOMPARE(link.Address(), QStringLiteral("127.0.0.1"));

    QTRY_COMPARE(game->state(), QAbstractSocket::ConnectedState);
    game->write("from the game");
    QTRY_COMPARE(received, QByteArray("from the game"));
    QCOMPARE(link.Send("to the game", 11, 0), 11);
    // Waits for all 11 bytes of "to the game", since readAll returns only what has arrived so far.
    QTRY_COMPARE(game->bytesAvailable(), qint64(11));
    QCOMPARE(game->readAll(), QByteArray("to the game"));

    game->disconnectFromHost();
    QTRY_COMPARE(linkState(link), TTcp::kClosed);
    QCOMPARE(states.last(), TTcp::kClosed);
}

void TestTDaemon::failedAcceptIsToldAndListeningGoesOn()
{
#ifdef Q_OS_WIN
    QSKIP("the handle limit is set the Unix way");
#else
    TDaemon daemon(QHostAddress::LocalHost);
    daemon.Listen(kGamePort, 0, 1);
    QSignalSpy errors(&daemon, &TDaemon::OnError);
    int events = 0;
    std::optional<brindock::AcceptedSocket> accepted;
    connect(&daemon, &TDaemon::OnAccept, this, [&] {
        ++events;
        accepted = daemon.Accept();
    });

    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    // The client is made before the limit falls because it needs a handle of its own.
    auto client = connectFrom(QHostAddress::LocalHost);
    // No handle is left for the accepted connection: a new one would be the lowest free number.
    int lowestFree = 0;
    while (::fcntl(lowestFree, F_GETFD) != -1)
        ++lowestFree;
    // The limit is one above the highest number allowed. If 0 to 11 are open, lowestFree is 12 and
    // a limit of 12 forbids exactly the number accept would get.
    limit.rlim_cur = lowestFree;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // The result is kept, not checked at once: a failing QVERIFY returns from the test and would
    // leave the lowered limit in force for whatever runs after it.
    const bool told = errors.wait(5000);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    QVERIFY(told);
    QCOMPARE(errors.first().at(0).toInt(), brindock::wsa::kTooManyOpenSockets);
    // A failed accept is told through OnError alone and raises no accept event.
    QCOMPARE(events, 0);

    // Handles are back: the connection that waited is taken, and so is the next.
    QTRY_COMPARE(events, 1);
    QVERIFY(accepted && accepted->isValid());
    auto next = connectFrom(QHostAddress::LocalHost);
    QTRY_COMPARE(events, 2);
#endif
}

// Runs the tests under a QCoreApplication, which gives the sockets an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestTDaemon)
#include "test_tdaemon.moc"
