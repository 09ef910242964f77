// A link to a host that never answers ends with the Windows Sockets "timed out" number, 10060, also
// when the system gives up before the link's own time-out does. The host is a listener whose queue
// is full: the system drops every further connection request unseen.
#include "sockets/socket_error.h"
#include "sockets/ttcp.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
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
    address.sin_port = htons(6112);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener, 0), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    QCOMPARE(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The private network namespace has its own retry count: two retries give up in about 7 s
    // instead of 2 minutes. Where it cannot be set, the test waits the whole time.
    if (QFile retries(QStringLiteral("/proc/sys/net/ipv4/tcp_syn_retries"));
        retries.open(QIODevice::WriteOnly))
        retries.write("2\n");

    // The link's own time-out is set past the system's, so the system's give-up is what is told.
    TTcp link;
    link.setConnectTimeout(600000);
    QSignalSpy errors(&link, &TTcp::OnError);
    QElapsedTimer elapsed;
    elapsed.start();
    link.Connect(QStringLiteral("127.0.0.1"), 6112, 0, 0);
    QCOMPARE(link.State(), 1);
    QVERIFY(errors.wait(300000));
    QCOMPARE(errors.first().at(0).toInt(), brindock::wsa::TimedOut);
    QCOMPARE(link.State(), 0);
    qInfo("timed out after %lld ms: %s", elapsed.elapsed(), qPrintable(errors.first().at(1).toString()));
    ::close(filler);
    ::close(listener);
#endif
}

QTEST_GUILESS_MAIN(TestConnectTimeout)
#include "test_connect_timeout.moc"
