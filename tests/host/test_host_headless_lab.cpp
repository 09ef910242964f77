// The built program's host mode, headless, in the router lab against a UPnP gateway played by the
// test (tests/host/faulting_igd.h) on the host's machine: what the router says reaches the console
// lines and the host's fields as the router's words.
#include "faulting_igd.h"
#include "lab_fixture.h"

#include <QProcess>
#include <QTest>

namespace
{

// `brindock --headless --host` until its host's fields tell why UDP 6112 is not mapped; what it
// printed by then.
QByteArray hostUntilRefused()
{
    QProcess host;
    host.start(QStringLiteral(BRINDOCK_PATH),
               {QStringLiteral("--headless"), QStringLiteral("--host"), QStringLiteral("--stun"),
                lab::env("LAB_NET") + QStringLiteral(":3478"), QStringLiteral("--wine-prefix"),
                QStringLiteral("/nonexistent/brindock-host")});
    if (!host.waitForStarted())
        return {};
    // The loop runs meanwhile: the gateway is played in this process.
    QByteArray out;
    const bool told = QTest::qWaitFor(
        [&] { return (out += host.readAllStandardOutput()).contains("udp6112: UDP 6112 not mapped"); },
        20000);
    host.write("quit\n");
    const bool ended = QTest::qWaitFor([&] { return host.state() == QProcess::NotRunning; }, 10000);
    if (!told || !ended)
        out += "\n[the host's fields did not tell, or the program did not end]\n";
    return out + host.readAllStandardOutput();
}

QByteArray lastLineStarting(const QByteArray& out, const QByteArray& start)
{
    QByteArray last;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(start))
            last = line;
    return last;
}

} // namespace

class HostHeadlessLab : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { lab::startStun(); }

    // A router's error code is the router's: -5 is miniupnpc's own number for a failed allocation,
    // but from a router it is only what the router answered, told with the router's description.
    void routersErrorCodeIsTheRouters()
    {
        FaultingIgd igd(QHostAddress(lab::env("LAB_HOST")), -5, "Out of memory");
        QVERIFY(igd.ready());
        const QByteArray out = hostUntilRefused();
        QVERIFY2(igd.calls >= 2, out.constData());
        QCOMPARE(
            lastLineStarting(out, "udp6112: "),
            QByteArray("udp6112: UDP 6112 not mapped (UPnP: the router answered error -5: Out of memory)"));
        QVERIFY2(out.contains("UPnP: UDP 6112 refused: the router answered error -5: Out of memory\n"),
                 out.constData());
        QVERIFY2(!out.toLower().contains("allocation"), out.constData());
    }

    // The router's words come escaped once: a line break shows as \n and an escape sequence as
    // \x1b, on the console and in the host's fields alike, and neither reaches the terminal raw.
    void routersWordsAreEscapedOnce()
    {
        FaultingIgd igd(QHostAddress(lab::env("LAB_HOST")), 899, "Out of\nmemory\x1b[2J");
        QVERIFY(igd.ready());
        const QByteArray out = hostUntilRefused();
        const QByteArray told = "the router answered error 899: Out of\\nmemory\\x1b[2J";
        QCOMPARE(lastLineStarting(out, "udp6112: "), "udp6112: UDP 6112 not mapped (UPnP: " + told + ')');
        QCOMPARE(lastLineStarting(out, "UPnP: UDP 6112 refused: "), "UPnP: UDP 6112 refused: " + told);
        QVERIFY2(!out.contains('\x1b') && !out.contains("Out of\n"), out.constData());
    }
};

QTEST_GUILESS_MAIN(HostHeadlessLab)
#include "test_host_headless_lab.moc"
