// Host mode in the router lab against a UPnP gateway played by the test (tests/host/faulting_igd.h)
// on the host's machine, taken for the default gateway: what the router says reaches the console
// lines and the host's fields as the router's words, escaped once, as both front ends print them
// (the session's lines and fields, and what is left escaped by escapeControlsLeft).
#include "base/escaped_text.h"
#include "faulting_igd.h"
#include "host/host_status_text.h"
#include "lab_fixture.h"

#include <QTest>

namespace
{

// A session with the gateway played on this machine, until the host's fields tell why UDP 6112 is
// not mapped; its console lines and fields by then, one a line, as the front ends print them.
QByteArray hostUntilRefused()
{
    lab::Session run(lab::Session::withGateway(lab::env("LAB_HOST")));
    run.session.start();
    const auto printed = [&] {
        QString out;
        for (const QString& line : std::as_const(run.lines))
            out += brindock::escapeControlsLeft(line) + QLatin1Char('\n');
        for (const brindock::host::StatusField& field :
             brindock::host::hostStatusFields(run.session.status(), false))
            out += field.name + QStringLiteral(": ") + brindock::escapeControlsLeft(field.value) +
                   QLatin1Char('\n');
        return out.toUtf8();
    };
    QByteArray out;
    const bool told =
        QTest::qWaitFor([&] { return (out = printed()).contains("udp6112: UDP 6112 not mapped"); }, 20000);
    run.stopAndWait();
    if (!told)
        out += "\n[the host's fields did not tell]\n";
    return out;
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
