// Windows Sockets numbers: the table of Qt's errors and of system errors, and the numbers that real
// failures on real sockets come out with.
#include "base/ports.h"
#include "link_state.h"
#include "private_routes.h"
#include "sockets/socket_error.h"
#include "sockets/tdaemon.h"
#include "sockets/ttcp.h"
#include "sockets/tudp.h"
#include "under_wine.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtTest>
#include <cerrno>

using brindock::kGamePort;
using brindock::kSearchPort;
using brindock::SocketError;
namespace wsa = brindock::wsa;

// Tests the number mapping at three depths. The table tests call the mapping functions directly;
// realFailure provokes failures through TUdp, TDaemon and a plain QTcpSocket;
// linkTellsFailedConnect checks the number that TTcp sends out with its OnError signal. Each
// method ending in _data fills the rows for the test of the same name, which Qt Test then runs
// once per row. initTestCase runs before all of them and sets up the routes that some rows need.
class TestSocketError : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void qtErrorNumber_data();
    void qtErrorNumber();
    void systemErrorNumber_data();
    void systemErrorNumber();
    void systemNumberWhereQtIsCoarse_data();
    void systemNumberWhereQtIsCoarse();
    void realFailure_data();
    void realFailure();
    void linkTellsFailedConnect_data();
    void linkTellsFailedConnect();

private:
    // A member rather than a local of initTestCase, so the object lives on while the later tests
    // use its routes.
    PrivateRoutes m_routes;
    // True only if all three routes were added; one failed add skips every row that has
    // needsRoutes set, whichever route that row uses.
    bool m_routed = false;
};

// The result is stored instead of being verified, so where routes can't be added the rows that
// don't need them still run.
void TestSocketError::initTestCase()
{
    m_routed = m_routes.add("unreachable", "127.0.9.0/24") && m_routes.add("prohibit", "127.0.7.0/24") &&
               m_routes.add("throw", "127.0.6.0/24");
}

// Each row pairs an error code with its text because the code alone does not settle the number:
// NetworkError stands for an unreachable host, an unreachable network, a time-out and more, and
// only the text tells them apart. The values in a row must follow the order of the columns.
void TestSocketError::qtErrorNumber_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("number");
    using S = QAbstractSocket;
    // The descriptions are Qt 6.4's own, as its socket engines give them.
    QTest::newRow("refused") << S::ConnectionRefusedError << "Connection refused" << wsa::kConnectionRefused;
    QTest::newRow("remote closed") << S::RemoteHostClosedError << "The remote host closed the connection"
                                   << wsa::kConnectionReset;
    QTest::newRow("host not found") << S::HostNotFoundError << "Host not found" << wsa::kHostNotFound;
    QTest::newRow("access") << S::SocketAccessError << "Permission denied" << wsa::kAccessDenied;
    QTest::newRow("resources") << S::SocketResourceError << "Out of resources" << wsa::kNoBufferSpace;
    QTest::newRow("Qt's connect timer") << S::SocketTimeoutError << "Connection timed out" << wsa::kTimedOut;
    QTest::newRow("too large") << S::DatagramTooLargeError << "Datagram was too large to send"
                               << wsa::kMessageTooLong;
    QTest::newRow("bind in use") << S::AddressInUseError << "The bound address is already in use"
                                 << wsa::kAddressInUse;
    QTest::newRow("not available") << S::SocketAddressNotAvailableError << "The address is not available"
                                   << wsa::kAddressNotAvailable;
    QTest::newRow("host unreachable") << S::NetworkError << "Host unreachable" << wsa::kHostUnreachable;
    QTest::newRow("network unreachable")
        << S::NetworkError << "Network unreachable" << wsa::kNetworkUnreachable;
    // The same text as in the row for Qt's own timer but under another code; both must come out as
    // kTimedOut.
    QTest::newRow("system connect time-out") << S::NetworkError << "Connection timed out" << wsa::kTimedOut;
    QTest::newRow("operation timed out")
        << S::NetworkError << "Network operation timed out" << wsa::kTimedOut;
    QTest::newRow("connect from a port in use")
        << S::NetworkError << "The bound address is already in use" << wsa::kAddressInUse;
    // This text names no cause, so without a system error the number falls back to kNetworkDown.
    // The rows of systemNumberWhereQtIsCoarse start from the same pair.
    QTest::newRow("send failed") << S::NetworkError << "Unable to send a message" << wsa::kNetworkDown;
    QTest::newRow("read failed") << S::NetworkError << "Network error" << wsa::kNetworkDown;
    // One character more than a known text: the whole text has to match, so this gives
    // kNetworkDown and not kHostUnreachable.
    QTest::newRow("text only like Qt's") << S::NetworkError << "Host unreachable!" << wsa::kNetworkDown;
    // UnsupportedSocketOperationError is split by its text as well: this row and the next three
    // share the code and expect four different numbers.
    QTest::newRow("protocol") << S::UnsupportedSocketOperationError << "Protocol type not supported"
                              << wsa::kProtocolNotSupported;
    QTest::newRow("no IPv6") << S::UnsupportedSocketOperationError
                             << "Attempt to use IPv6 socket on a platform with no IPv6 support"
                             << wsa::kFamilyNotSupported;
    QTest::newRow("bad handle") << S::UnsupportedSocketOperationError << "Invalid socket descriptor"
                                << wsa::kNotSocket;
    QTest::newRow("unsupported") << S::UnsupportedSocketOperationError << "Unsupported socket operation"
                                 << wsa::kOperationNotSupported;
    QTest::newRow("temporary") << S::TemporaryError << "Temporary error" << wsa::kWouldBlock;
    // The same text as the "bad handle" row, yet another number: a text counts only together with
    // its code, so the mapping must not look at the text first.
    QTest::newRow("unfinished") << S::UnfinishedSocketOperationError << "Invalid socket descriptor"
                                << wsa::kInProgress;
    QTest::newRow("wrong state") << S::OperationError
                                 << "Operation not permitted when socket is in this state"
                                 << wsa::kInvalidArgument;
    QTest::newRow("unknown") << S::UnknownSocketError << "Unknown error" << wsa::kFault;
}

// No system error is passed here, so the code and the text alone decide the number.
void TestSocketError::qtErrorNumber()
{
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, description);
    QFETCH(int, number);
    QCOMPARE(brindock::winsockErrorNumber(error, description), number);
}

void TestSocketError::systemErrorNumber_data()
{
    QTest::addColumn<int>("systemError");
    QTest::addColumn<int>("number");
#ifdef Q_OS_WIN
    // On Windows the system's numbers are Windows Sockets numbers already, so 10065 goes in and
    // kHostUnreachable comes out.
    QTest::newRow("host unreachable") << 10065 << wsa::kHostUnreachable;
    QTest::newRow("timed out") << 10060 << wsa::kTimedOut;
    // A system error that has nothing to do with sockets gives 0.
    QTest::newRow("no socket error") << 2 << 0;
#else
    QTest::newRow("host unreachable") << EHOSTUNREACH << wsa::kHostUnreachable;
    QTest::newRow("timed out") << ETIMEDOUT << wsa::kTimedOut;
    QTest::newRow("refused") << ECONNREFUSED << wsa::kConnectionRefused;
    QTest::newRow("network unreachable") << ENETUNREACH << wsa::kNetworkUnreachable;
    QTest::newRow("in use") << EADDRINUSE << wsa::kAddressInUse;
    QTest::newRow("not available") << EADDRNOTAVAIL << wsa::kAddressNotAvailable;
    QTest::newRow("access") << EACCES << wsa::kAccessDenied;
    // Several system errors may share one number: EPERM joins EACCES here, and EPIPE joins
    // ECONNRESET below. The mapping can't be turned round to get the errno back.
    QTest::newRow("not permitted") << EPERM << wsa::kAccessDenied;
    QTest::newRow("too many files") << EMFILE << wsa::kTooManyOpenSockets;
    QTest::newRow("no buffers") << ENOBUFS << wsa::kNoBufferSpace;
    QTest::newRow("too long") << EMSGSIZE << wsa::kMessageTooLong;
    QTest::newRow("reset") << ECONNRESET << wsa::kConnectionReset;
    QTest::newRow("broken pipe") << EPIPE << wsa::kConnectionReset;
    QTest::newRow("aborted") << ECONNABORTED << wsa::kConnectionAborted;
    QTest::newRow("invalid") << EINVAL << wsa::kInvalidArgument;
    QTest::newRow("not connected") << ENOTCONN << wsa::kNotConnected;
    QTest::newRow("host down") << EHOSTDOWN << wsa::kHostDown;
    QTest::newRow("would block") << EWOULDBLOCK << wsa::kWouldBlock;
    QTest::newRow("family") << EAFNOSUPPORT << wsa::kFamilyNotSupported;
    QTest::newRow("none") << 0 << 0;
    // A real error, but not one of a socket: it gives 0 just as "none" does. A caller that gets 0
    // has to take its number from elsewhere, as the "send, not a socket error" row below expects.
    QTest::newRow("no socket error") << ENOENT << 0;
#endif
}

void TestSocketError::systemErrorNumber()
{
    QFETCH(int, systemError);
    QFETCH(int, number);
    QCOMPARE(brindock::winsockErrorFromSystem(systemError), number);
}

// The rows fix which source wins. Where Qt's code is vague, as NetworkError or SocketResourceError
// with these texts, the system error refines the number; where Qt's code is exact, the system
// error is ignored.
void TestSocketError::systemNumberWhereQtIsCoarse_data()
{
    QTest::addColumn<QAbstractSocket::SocketError>("error");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("systemError");
    QTest::addColumn<int>("number");
#ifndef Q_OS_WIN
    using S = QAbstractSocket;
    // Code and text alone would give kNetworkDown; EHOSTUNREACH sharpens that to kHostUnreachable.
    QTest::newRow("send, no route") << S::NetworkError << "Unable to send a message" << EHOSTUNREACH
                                    << wsa::kHostUnreachable;
    QTest::newRow("send, no error told")
        << S::NetworkError << "Unable to send a message" << 0 << wsa::kNetworkDown;
    // ENOENT maps to 0, so the result must be Qt's fallback, kNetworkDown, and not 0.
    QTest::newRow("send, not a socket error")
        << S::NetworkError << "Unable to send a message" << ENOENT << wsa::kNetworkDown;
    // Without the system error this pair gives kNoBufferSpace, as the "resources" row above shows.
    QTest::newRow("out of files") << S::SocketResourceError << "Out of resources" << EMFILE
                                  << wsa::kTooManyOpenSockets;
    // The system error contradicts Qt on purpose: if it won, the number would be kAccessDenied.
    // The next row does the same with ETIMEDOUT against a refused connection.
    QTest::newRow("Qt exact: in use")
        << S::AddressInUseError << "The bound address is already in use" << EACCES << wsa::kAddressInUse;
    QTest::newRow("Qt exact: refused")
        << S::ConnectionRefusedError << "Connection refused" << ETIMEDOUT << wsa::kConnectionRefused;
#endif
}

void TestSocketError::systemNumberWhereQtIsCoarse()
{
#ifdef Q_OS_WIN
    // The skip has to come before the fetches: on Windows the table has columns but no rows, so
    // there would be nothing to fetch.
    QSKIP("errno numbers are the Unix side");
#endif
    QFETCH(QAbstractSocket::SocketError, error);
    QFETCH(QString, description);
    QFETCH(int, systemError);
    QFETCH(int, number);
    QCOMPARE(brindock::winsockErrorNumber(error, description, systemError), number);
}

namespace
{

// One real failure, run on real sockets; gives the number and the text it came with.
struct Outcome {
    // The defaults stand for "nothing failed". The empty text contains none of the texts the rows
    // look for, so a failure that does not happen fails its row.
    int number = 0;
    QString text;
};

// Sends one datagram from a fresh endpoint and turns the SocketError it throws into an Outcome.
// Open stays outside the try, so a failure to open is not mistaken for a failed send.
Outcome udpSend(const QByteArray& data, const QString& host)
{
    TUdp udp(QHostAddress::AnyIPv4);
    udp.Open(kSearchPort, 0);
    try {
        udp.Send(data, host, kGamePort, 16, 0);
    } catch (const SocketError& e) {
        return {e.number(), e.message()};
    }
    return {};
}

// A connection attempt as the link makes it, numbered as the link numbers its socket's errors.
Outcome tcpConnect(const QString& host, quint16 port)
{
    QTcpSocket socket;
    QSignalSpy errors(&socket, &QTcpSocket::errorOccurred);
    socket.connectToHost(host, port);
    // The error may be emitted while connectToHost is still running. wait() only counts emissions
    // that come after it starts, so the spy is checked first; otherwise an early error would cost
    // 10 s and be lost. A connection that succeeds also ends here, with an empty Outcome.
    if (errors.isEmpty() && !errors.wait(10000))
        return {};
    const auto error = errors.first().at(0).value<QAbstractSocket::SocketError>();
    return {brindock::winsockErrorNumber(error, socket.errorString()), socket.errorString()};
}

} // namespace

// The failure column picks the branch in realFailure, and saying is a part of the message that
// must appear. needsRoutes is set for the rows whose host lies in one of the three routed
// networks.
void TestSocketError::realFailure_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("needsRoutes");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("saying");
    QTest::newRow("UDP open, port in use") << "udp-in-use" << false << wsa::kAddressInUse << "in use";
    QTest::newRow("UDP open, address not here")
        << "udp-not-here" << false << wsa::kAddressNotAvailable << "The address is not available";
    // The UDP rows for unreachable targets expect the system's wording, "No route to host", while
    // the TCP rows expect Qt's, "Host unreachable". The numbers are the same for both.
    QTest::newRow("UDP send, host unreachable")
        << "udp-unreachable" << true << wsa::kHostUnreachable << "No route to host";
    QTest::newRow("UDP send, prohibited")
        << "udp-prohibited" << true << wsa::kAccessDenied << "Permission denied";
    QTest::newRow("UDP send, network unreachable")
        << "udp-no-network" << true << wsa::kNetworkUnreachable << "Network is unreachable";
    QTest::newRow("UDP send, too large")
        << "udp-too-large" << false << wsa::kMessageTooLong << "Datagram was too large to send";
    QTest::newRow("UDP send, endpoint closed") << "udp-closed" << false << wsa::kNotSocket << "not open";
    QTest::newRow("TCP listen, port in use") << "tcp-in-use" << false << wsa::kAddressInUse << "in use";
    QTest::newRow("TCP connect, refused")
        << "tcp-refused" << false << wsa::kConnectionRefused << "Connection refused";
    QTest::newRow("TCP connect, host unreachable")
        << "tcp-unreachable" << true << wsa::kHostUnreachable << "Host unreachable";
    QTest::newRow("TCP connect, network unreachable")
        << "tcp-no-network" << true << wsa::kNetworkUnreachable << "Network unreachable";
    QTest::newRow("TCP connect, prohibited")
        << "tcp-prohibited" << true << wsa::kAccessDenied << "Permission denied";
}

// Each branch provokes one failure and leaves it in outcome; the two checks at the end are shared.
// A branch whose call does not throw leaves outcome empty and fails there.
void TestSocketError::realFailure()
{
    QFETCH(QString, failure);
    QFETCH(bool, needsRoutes);
    QFETCH(int, number);
    QFETCH(QString, saying);
    if (needsRoutes && !m_routed)
        QSKIP("no private network namespace to route 127.0.x.0/24 in");

    Outcome outcome;
    if (failure == "udp-in-use") {
        QUdpSocket other;
        // The other socket takes the port first and must stay in scope until Open has been tried,
        // or there is no clash.
        QVERIFY(other.bind(QHostAddress::AnyIPv4, kSearchPort));
        TUdp udp(QHostAddress::AnyIPv4);
        try {
            udp.Open(kSearchPort, 0);
        } catch (const SocketError& e) {
            outcome = {e.number(), e.message()};
        }
        // The shared check only looks for "in use", so the number that the message must also carry
        // is checked here.
        QVERIFY2(outcome.text.contains("6110"), qPrintable(outcome.text));
    } else if (failure == "udp-not-here") {
        SKIP_UNDER_WINE("a bind to an address the machine does not have succeeds");
        // The row relies on the machine not having this address; where it does, the bind succeeds
        // and the row fails.
        TUdp udp(QHostAddress(QStringLiteral("10.255.1.2")));
        try {
            udp.Open(kSearchPort, 0);
        } catch (const SocketError& e) {
            outcome = {e.number(), e.message()};
        }
    } else if (failure == "udp-unreachable") {
        outcome = udpSend(QByteArray(16, 'x'), "127.0.9.1");
    } else if (failure == "udp-prohibited") {
        outcome = udpSend(QByteArray(16, 'x'), "127.0.7.1");
    } else if (failure == "udp-no-network") {
        outcome = udpSend(QByteArray(16, 'x'), "127.0.6.1");
    } else if (failure == "udp-too-large") {
        // An IPv4 datagram carries at most 65535 - 20 - 8 = 65507 bytes of UDP data, so 70000 are
        // refused for their size before any route matters.
        outcome = udpSend(QByteArray(70000, 'x'), "127.0.0.1");
    } else if (failure == "udp-closed") {
        // Open is never called, so Send has no socket to work with and must throw kNotSocket.
        TUdp udp(QHostAddress::AnyIPv4);
        try {
            udp.Send(QByteArray(16, 'x'), "127.0.0.1", kGamePort, 16, 0);
        } catch (const SocketError& e) {
            outcome = {e.number(), e.message()};
        }
    } else if (failure == "tcp-in-use") {
        QTcpServer other;
        // Bound to the same address and port that the daemon asks for below, so that its Listen
        // collides.
        QVERIFY(other.listen(QHostAddress::LocalHost, kGamePort));
        TDaemon daemon(QHostAddress::LocalHost);
        try {
            daemon.Listen(kGamePort, 0, 1);
        } catch (const SocketError& e) {
            outcome = {e.number(), e.message()};
        }
        QVERIFY2(outcome.text.contains("6112"), qPrintable(outcome.text));
        // A Listen that threw must not leave the daemon listening.
        QVERIFY(!daemon.isListening());
    } else if (failure == "tcp-refused") {
        outcome = tcpConnect("127.0.0.1", 6999); // nothing listens there in the private namespace
    } else if (failure == "tcp-unreachable") {
        outcome = tcpConnect("127.0.9.1", kGamePort);
    } else if (failure == "tcp-no-network") {
        outcome = tcpConnect("127.0.6.1", kGamePort);
    } else if (failure == "tcp-prohibited") {
        outcome = tcpConnect("127.0.7.1", kGamePort);
    } else {
        // Catches a row whose failure name matches no branch, for instance after a rename on one
        // side only.
        QFAIL("no such failure");
    }
    // The text is checked before the number, so a row that fails in an unexpected way prints the
    // message it got.
    QVERIFY2(outcome.text.contains(saying), qPrintable(outcome.text));
    QCOMPARE(outcome.number, number);
}

void TestSocketError::linkTellsFailedConnect_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("needsRoutes");
    QTest::addColumn<int>("number");
    QTest::newRow("refused") << "127.0.0.1" << false << wsa::kConnectionRefused;
    QTest::newRow("host unreachable") << "127.0.9.1" << true << wsa::kHostUnreachable;
}

// Goes through TTcp itself, where tcpConnect above only imitates it, and so covers the path from
// the socket's error to the OnError signal.
void TestSocketError::linkTellsFailedConnect()
{
    QFETCH(QString, host);
    QFETCH(bool, needsRoutes);
    QFETCH(int, number);
    if (needsRoutes && !m_routed)
        QSKIP("no private network namespace to route 127.0.x.0/24 in");
    TTcp link;
    // Attached before Connect, so an error told during that call is recorded too.
    QSignalSpy errors(&link, &TTcp::OnError);
    link.Connect(host, 6999, 0, 0); // nothing listens there in the private namespace
    // Runs the event loop while it polls, which the attempt needs in order to end; a plain compare
    // would look too early.
    QTRY_COMPARE(linkState(link), TTcp::kClosed);
    // Qt tells the end of the attempt (state) before its error; the link tells the error first.
    QVERIFY(!errors.isEmpty() || errors.wait(2000));
    // The number is the signal's first argument, and only the first error told is compared.
    QCOMPARE(errors.first().at(0).toInt(), number);
}

// Runs the tests on a QCoreApplication: the sockets and waits need an event loop but no display.
QTEST_GUILESS_MAIN(TestSocketError)
#include "test_socket_error.moc"
