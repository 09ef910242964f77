// A link to a host that never answers ends with the Windows Sockets "timed out" number. The
// host is a listener whose queue is full: the system drops every further connection request unseen.
#include "sockets/socket_error.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

class TestConnectTimeout : public QObject
{
    Q_OBJECT

private slots:
    void unansweredConnectTimesOut();
};

void TestConnectTimeout::unansweredConnectTimesOut()
{
#ifdef Q_OS_WIN
    QSKIP("the silent host is built from Unix sockets");
#else
    // A backlog of 0 holds one connection; with that one made and never accepted, the next
    // connection request is dropped without an answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0; // any free port
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);
    QCOMPARE(::listen(listener, 0), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    QCOMPARE(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The connection attempt as the link makes it, numbered as the link numbers its socket's errors.
    QTcpSocket socket;
    QSignalSpy errors(&socket, &QTcpSocket::errorOccurred);
    QElapsedTimer elapsed;
    elapsed.start();
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(errors.wait(150000));
    const auto error = errors.first().at(0).value<QAbstractSocket::SocketError>();
    QVERIFY2(socket.errorString().contains("timed out"), qPrintable(socket.errorString()));
    QCOMPARE(brindock::winsockErrorNumber(error, socket.errorString()), brindock::wsa::kTimedOut);
    QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    qInfo("timed out after %lld ms: %s", elapsed.elapsed(), qPrintable(socket.errorString()));
    ::close(filler);
    ::close(listener);
#endif
}

QTEST_GUILESS_MAIN(TestConnectTimeout)
#include "test_connect_timeout.moc"
