// One HTTP exchange of UPnP's against a device that does not stop talking: an answer with no length
// that never ends, a chunked one of endless small chunks, a length longer than any answer, and one
// that trickles for ever. Each ends with an error within the answer limit (its bytes read are bounded,
// not what the device sends) or the time limit; an answer near the limit is still read whole.

#include "host/http_exchange.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace brindock::host;

namespace
{

// What the device sends after the request: a start, then `more` again and again (or once `last`).
struct Script {
    QByteArray start;
    QByteArray more;   // sent whenever the socket's queue runs low, for ever; empty: nothing more
    int trickleMs = 0; // with more: one piece every trickleMs instead of as fast as it goes
    QByteArray last;   // sent once after start, then the connection is closed
};

class Device : public QObject
{
public:
    explicit Device(Script script) : m_script(std::move(script))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* client = m_server.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, client, [this, client] {
                m_request += client->readAll();
                if (!m_request.contains("\r\n\r\n") || m_answering)
                    return;
                m_answering = true;
                client->write(m_script.start);
                if (!m_script.last.isEmpty()) {
                    client->write(m_script.last);
                    client->disconnectFromHost();
                    return;
                }
                if (m_script.trickleMs > 0) {
                    auto* timer = new QTimer(client);
                    connect(timer, &QTimer::timeout, client, [this, client] { send(client); });
                    timer->start(m_script.trickleMs);
                    return;
                }
                connect(client, &QTcpSocket::bytesWritten, client, [this, client] {
                    if (client->bytesToWrite() < 64 * 1024)
                        send(client);
                });
                send(client);
            });
        });
    }

    http::Url url() const
    {
        return {QHostAddress::LocalHost, m_server.serverPort(), QStringLiteral("/d.xml")};
    }
    qint64 sent = 0; // bytes of `more` handed to the connection

private:
    void send(QTcpSocket* client)
    {
        if (client->state() != QAbstractSocket::ConnectedState)
            return;
        for (int i = 0; i < (m_script.trickleMs > 0 ? 1 : 16); ++i) {
            client->write(m_script.more);
            sent += m_script.more.size();
        }
    }

    Script m_script;
    QTcpServer m_server;
    QByteArray m_request;
    bool m_answering = false;
};

} // namespace

class TestHostHttpExchange : public QObject
{
    Q_OBJECT
private slots:
    void endlessAnswers_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("more");
        QTest::addColumn<int>("trickleMs");
        QTest::addColumn<QString>("error");
        QTest::newRow("no length, never ends")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<root>")
            << QByteArray("<device/>").repeated(4096) << 0 << QStringLiteral("longer than 256 KiB");
        QTest::newRow("chunked, endless small chunks")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            << QByteArray("1\r\nx\r\n").repeated(4096) << 0 << QStringLiteral("longer than 256 KiB");
        QTest::newRow("header that never ends")
            << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("X-Filler: yes\r\n").repeated(4096) << 0
            << QStringLiteral("longer than 256 KiB");
        QTest::newRow("trickle, never ends") << QByteArray("HTTP/1.1 200 OK\r\n\r\n<root>") << QByteArray("<")
                                             << 50 << QStringLiteral("no answer in time");
    }
    void endlessAnswers()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, more);
        QFETCH(int, trickleMs);
        QFETCH(QString, error);
        Device device({start, more, trickleMs, {}});
        bool called = false;
        QString told;
        QElapsedTimer clock;
        clock.start();
        auto* exchange = new HttpExchange(
            device.url(), http::get(device.url()),
            [&](const std::optional<http::Response>& response, const QString& why, bool) {
                called = true;
                QVERIFY(!response);
                told = why;
            },
            this);
        exchange->start();
        QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
        qInfo("ended after %lld ms, the device sent %lld bytes", qint64(clock.elapsed()), device.sent);
        QVERIFY2(told.contains(error), qPrintable(told));
        // What the device got into the connection before it was cut: the answer limit and the
        // kernel's socket buffers, not all it could send in the time limit (gigabytes on loopback).
        QVERIFY2(device.sent < 48 * 1024 * 1024, qPrintable(QString::number(device.sent)));
    }

    // Answers near the limit, in each framing, are still read whole.
    void answersWithinTheLimit_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("last");
        QTest::addColumn<qsizetype>("bodySize");
        const QByteArray body = QByteArray(200 * 1024, 'b');
        QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 204800\r\n\r\n") << body
                                << body.size();
        QTest::newRow("until the end") << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << body << body.size();
        QTest::newRow("many small chunks")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            << QByteArray("1\r\nx\r\n").repeated(30000) + "0\r\n\r\n"
            << qsizetype(30000);
    }
    void answersWithinTheLimit()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, last);
        QFETCH(qsizetype, bodySize);
        Device device({start, {}, 0, last});
        std::optional<http::Response> answer;
        QString told;
        bool called = false;
        auto* exchange = new HttpExchange(
            device.url(), http::get(device.url()),
            [&](const std::optional<http::Response>& response, const QString& why, bool) {
                called = true;
                answer = response;
                told = why;
            },
            this);
        exchange->start();
        QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
        QVERIFY2(answer, qPrintable(told));
        QCOMPARE(answer->status, 200);
        QCOMPARE(answer->body.size(), bodySize);
    }
};

QTEST_GUILESS_MAIN(TestHostHttpExchange)
#include "test_host_http_exchange.moc"
