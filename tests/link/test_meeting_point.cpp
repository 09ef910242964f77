// The meeting point's client against a real broker: Debian's mosquitto, started by the test in its
// private network namespace with a fresh configuration, stopped, killed and started again.
#include "link/meeting_point.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using brindock::link::MeetingPoint;

namespace
{

constexpr quint16 kPort = 1883;

QString findProgram(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin")}) : found;
}

// Under Wine the driver (meeting_point_wine.sh) runs the broker: a Windows program cannot start
// or end a Linux one.
bool brokerIsTheDrivers()
{
    return qEnvironmentVariableIsSet("BRINDOCK_BROKER_RUNNING");
}

#define SKIP_UNLESS_OWN_BROKER()                                                                             \
    do {                                                                                                     \
        if (brokerIsTheDrivers())                                                                            \
            QSKIP("the broker is the Wine driver's: it is not stopped, started or published to from here");  \
    } while (false)

// One broker on 127.0.0.1:1883, no persistence: a restart forgets every retained message.
class Broker
{
public:
    Broker()
    {
        QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (config.open(QIODevice::WriteOnly))
            // "user root": in the test's namespace the test is root, and mosquitto would otherwise try
            // to become the user mosquitto, which the namespace has not.
            config.write("listener 1883 127.0.0.1\nallow_anonymous true\nuser root\nlog_type error\nlog_type "
                         "warning\n");
    }
    ~Broker() { kill(); }

    bool start()
    {
        if (brokerIsTheDrivers())
            return waitListening();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(findProgram(QStringLiteral("mosquitto")),
                        {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
        return m_process.waitForStarted(5000) && waitListening();
    }
    // Up once it takes a connection.
    static bool waitListening()
    {
        for (int i = 0; i < 200; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, kPort);
            if (probe.waitForConnected(100))
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    void kill()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

struct Received {
    QByteArray topic;
    QByteArray payload;
    friend bool operator==(const Received&, const Received&) = default;
};

// Everything a client hands on, in order.
class Listener
{
public:
    explicit Listener(MeetingPoint& point)
    {
        QObject::connect(&point, &MeetingPoint::messageReceived,
                         [this](const QByteArray& topic, const QByteArray& payload) {
                             all.append({topic, payload});
                         });
    }
    QList<Received> all;
};

bool waitConnected(MeetingPoint& point, int ms = 10000)
{
    return QTest::qWaitFor([&] { return point.isConnected(); }, ms);
}

// Publishes each line of lines as a message of its own, with Debian's mosquitto_pub.
bool publishLines(const QByteArray& topic, const QList<QByteArray>& lines)
{
    QProcess pub;
    pub.start(findProgram(QStringLiteral("mosquitto_pub")),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(kPort), QStringLiteral("-q"), QStringLiteral("1"), QStringLiteral("-t"),
               QString::fromLatin1(topic), QStringLiteral("-l")});
    if (!pub.waitForStarted(5000))
        return false;
    for (const QByteArray& line : lines)
        pub.write(line + '\n');
    pub.closeWriteChannel();
    return pub.waitForFinished(30000) && pub.exitCode() == 0;
}

// The process's peak resident memory so far (VmHWM), in bytes.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// MQTT's remaining length: 7 bits a byte, least significant first.
QByteArray remainingLength(quint32 length)
{
    QByteArray out;
    do {
        quint8 byte = length & 0x7f;
        length >>= 7;
        if (length)
            byte |= 0x80;
        out.append(char(byte));
    } while (length);
    return out;
}

QByteArray publishPacket(quint8 firstByte, const QByteArray& topic, const QByteArray& payload)
{
    QByteArray body;
    body.append(char(topic.size() >> 8)).append(char(topic.size() & 0xff)).append(topic);
    if (firstByte & 0x06)
        body.append("\0\1", 2); // the packet id of QoS 1
    body.append(payload);
    return char(firstByte) + remainingLength(quint32(body.size())) + body;
}

// AddressSanitizer keeps freed memory in quarantine, so a sanitizer build cannot compare it.
#ifdef BRINDOCK_SANITIZE
constexpr bool kMemoryComparable = false;
#else
constexpr bool kMemoryComparable = true;
#endif

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : -1;
}

} // namespace

class TestMeetingPoint : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        if (!brokerIsTheDrivers())
            QSKIP("under Wine it runs from meeting_point_wine.sh, which starts the broker");
        return;
#endif
        if (findProgram(QStringLiteral("mosquitto")).isEmpty() ||
            findProgram(QStringLiteral("mosquitto_pub")).isEmpty())
            QSKIP("Debian's mosquitto and mosquitto-clients are not installed (scripts/setup.sh)");
    }

    void publishAndSubscribe()
    {
        Broker broker;
        QVERIFY(broker.start());
        MeetingPoint host;
        MeetingPoint joiner;
        Listener heard(joiner);
        const QByteArray topic("brindock/1/00112233445566778899aabbccddeeff");
        joiner.subscribe(topic);
        QSignalSpy joinerUp(&joiner, &MeetingPoint::connected);
        joiner.start(QStringLiteral("127.0.0.1"), kPort);
        QVERIFY(joinerUp.wait(10000));
        // Published before the connection is up: it waits, and goes once it is.
        QVERIFY(host.publish(topic, "first"));
        host.start(QStringLiteral("127.0.0.1"), kPort);
        QVERIFY(waitConnected(host));
        QVERIFY(host.publish(topic, QByteArray("second\0with a zero", 18)));
        QVERIFY(host.publish("brindock/1/another", "not subscribed"));
        QTRY_COMPARE_WITH_TIMEOUT(heard.all.size(), 2, 10000);
        QCOMPARE(heard.all[0], (Received{topic, "first"}));
        QCOMPARE(heard.all[1], (Received{topic, QByteArray("second\0with a zero", 18)}));
        QCOMPARE(joiner.counts().received, quint64(2));
        // Unsubscribed, nothing more comes: a marker on a topic still subscribed shows the broker
        // has passed on what it had.
        joiner.unsubscribe(topic);
        joiner.subscribe("brindock/1/marker");
        QTest::qWait(200);
        QVERIFY(host.publish(topic, "after"));
        QVERIFY(host.publish("brindock/1/marker", "marker"));
        QTRY_COMPARE_WITH_TIMEOUT(heard.all.size(), 3, 10000);
        QCOMPARE(heard.all[2].payload, QByteArray("marker"));
        // A client deleted by the handler of its own message: nothing of it runs after.
        auto* doomed = new MeetingPoint;
        bool deleted = false;
        QObject::connect(doomed, &MeetingPoint::messageReceived, [&] {
            delete doomed;
            deleted = true;
        });
        doomed->subscribe(topic);
        doomed->start(QStringLiteral("127.0.0.1"), kPort);
        QVERIFY(waitConnected(*doomed));
        QTest::qWait(200);
        QVERIFY(host.publish(topic, "one"));
        QVERIFY(host.publish(topic, "two"));
        QTRY_VERIFY_WITH_TIMEOUT(deleted, 10000);
        QTest::qWait(200);
        // Topics MQTT does not take are refused, and the connection stays.
        QVERIFY(!host.publish("brindock/1/+", "wildcard"));
        QVERIFY(!host.publish("brindock/1/#", "wildcard"));
        QVERIFY(!host.publish(QByteArray(), "no topic"));
        QVERIFY(!host.setRetained("brindock/1/\xff", "not UTF-8"));
        QVERIFY(host.isConnected());
        // Nothing over the bound goes out.
        QVERIFY(!host.publish(topic, QByteArray(brindock::link::kMaxSealedBytes + 1, 'x')));
        QVERIFY(host.publish(topic, QByteArray(brindock::link::kMaxSealedBytes, 'x')));
    }

    void retainedAnnouncementReachesLateSubscribers()
    {
        Broker broker;
        QVERIFY(broker.start());
        const QByteArray topic("brindock/1/announce");
        auto host = std::make_unique<MeetingPoint>();
        QVERIFY(host->setRetained(topic, "announcement"));
        host->start(QStringLiteral("127.0.0.1"), kPort);
        QVERIFY(waitConnected(*host));
        QTest::qWait(200);

        MeetingPoint late;
        Listener heard(late);
        late.subscribe(topic);
        late.start(QStringLiteral("127.0.0.1"), kPort);
        QTRY_COMPARE_WITH_TIMEOUT(heard.all.size(), 1, 10000);
        QCOMPARE(heard.all[0].payload, QByteArray("announcement"));

        // Hosting ends: the announcement is removed before the client goes.
        host->clearRetained(topic);
        QSignalSpy stopped(host.get(), &MeetingPoint::stopped);
        host->stop();
        QVERIFY(stopped.wait(5000));
        host.reset();

        MeetingPoint later;
        Listener heardLater(later);
        later.subscribe(topic);
        later.start(QStringLiteral("127.0.0.1"), kPort);
        QVERIFY(waitConnected(later));
        QTest::qWait(300);
        MeetingPoint marker;
        marker.start(QStringLiteral("127.0.0.1"), kPort);
        QVERIFY(waitConnected(marker));
        QVERIFY(marker.publish(topic, "marker"));
        QTRY_COMPARE_WITH_TIMEOUT(heardLater.all.size(), 1, 10000);
        QCOMPARE(heardLater.all[0].payload, QByteArray("marker"));
    }

    // No broker at start: said, tried again with a growing wait, connected once the broker is up.
    // The name is looked up first (localhost).
    void brokerDownAtStart()
    {
        SKIP_UNLESS_OWN_BROKER();
        MeetingPoint point;
        QSignalSpy unreachable(&point, &MeetingPoint::unreachable);
        QSignalSpy up(&point, &MeetingPoint::connected);
        point.start(QStringLiteral("localhost"), kPort);
        QTRY_VERIFY_WITH_TIMEOUT(unreachable.size() >= 2, 10000);
        QCOMPARE(unreachable[0][1].toInt(), 1);
        QCOMPARE(unreachable[1][1].toInt(), 2);
        QVERIFY2(!unreachable[0][0].toString().isEmpty(), "no reason given");
        QVERIFY(!point.isConnected());
        const QString text = brindock::link::unreachableText(QStringLiteral("localhost:1883"),
                                                             unreachable[0][0].toString(), 1);
        QVERIFY2(text.contains("localhost:1883") && text.endsWith("trying again in 1 s"), qPrintable(text));

        Broker broker;
        QVERIFY(broker.start());
        QVERIFY(up.wait(10000));
        QVERIFY(point.isConnected());
    }

    // The broker killed mid-session and started again (it forgets everything): the client says so,
    // reconnects, and makes its subscriptions and its retained message again.
    void brokerKilledAndRestarted()
    {
        SKIP_UNLESS_OWN_BROKER();
        auto broker = std::make_unique<Broker>();
        QVERIFY(broker->start());
        MeetingPoint host;
        MeetingPoint joiner;
        Listener heard(joiner);
        QSignalSpy lost(&joiner, &MeetingPoint::unreachable);
        QSignalSpy joinerUp(&joiner, &MeetingPoint::connected);
        joiner.subscribe("brindock/1/offers");
        host.setRetained("brindock/1/announce", "announcement");
        joiner.start(QStringLiteral("127.0.0.1"), kPort);
        host.start(QStringLiteral("127.0.0.1"), kPort);
        QVERIFY(waitConnected(joiner) && waitConnected(host));
        QVERIFY(host.publish("brindock/1/offers", "before"));
        QTRY_COMPARE_WITH_TIMEOUT(heard.all.size(), 1, 10000);

        broker.reset();
        QVERIFY(lost.wait(10000));
        QCOMPARE(lost[0][1].toInt(), 1);
        QVERIFY(!joiner.isConnected());

        broker = std::make_unique<Broker>();
        QVERIFY(broker->start());
        QVERIFY(joinerUp.wait(15000));
        QVERIFY(waitConnected(host, 15000));
        QTest::qWait(200);
        QVERIFY(host.publish("brindock/1/offers", "after"));
        QTRY_COMPARE_WITH_TIMEOUT(heard.all.size(), 2, 10000);
        QCOMPARE(heard.all[1].payload, QByteArray("after"));
        // The new broker holds the announcement again.
        MeetingPoint late;
        Listener heardLate(late);
        late.subscribe("brindock/1/announce");
        late.start(QStringLiteral("127.0.0.1"), kPort);
        QTRY_COMPARE_WITH_TIMEOUT(heardLate.all.size(), 1, 10000);
        QCOMPARE(heardLate.all[0].payload, QByteArray("announcement"));
    }

    // A message far over the bound is left out before the library would hold it: 16 MiB through
    // the broker leave the process's peak memory where it was.
    void leavesOutHugeMessages()
    {
        SKIP_UNLESS_OWN_BROKER();
        Broker broker;
        QVERIFY(broker.start());
        MeetingPoint point;
        Listener heard(point);
        const QByteArray topic("brindock/1/huge");
        point.subscribe(topic);
        point.start(QStringLiteral("127.0.0.1"), kPort);
        QVERIFY(waitConnected(point));
        QTest::qWait(200);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("huge")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray mebibyte(1024 * 1024, 'h');
        for (int i = 0; i < 16; ++i)
            file.write(mebibyte);
        file.close();
        const qint64 peakBefore = peakResidentBytes();
        QProcess pub;
        pub.start(findProgram(QStringLiteral("mosquitto_pub")),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-t"),
                   QString::fromLatin1(topic), QStringLiteral("-f"), file.fileName()});
        QVERIFY(pub.waitForFinished(30000) && pub.exitCode() == 0);
        QTRY_COMPARE_WITH_TIMEOUT(point.counts().droppedOversized, quint64(1), 20000);
        const qint64 peakAfter = peakResidentBytes();
        if (!kMemoryComparable)
            qInfo("peak memory not compared: AddressSanitizer keeps freed memory in quarantine");
        QVERIFY2(
            !kMemoryComparable || peakAfter - peakBefore < 4 * 1024 * 1024,
            qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg((peakAfter - peakBefore) / 1024)));
        // The connection goes on: the next message comes.
        MeetingPoint other;
        other.start(QStringLiteral("127.0.0.1"), kPort);
        QVERIFY(waitConnected(other));
        QVERIFY(other.publish(topic, "after"));
        QTRY_COMPARE_WITH_TIMEOUT(heard.all.size(), 1, 10000);
        QCOMPARE(heard.all[0].payload, QByteArray("after"));
        QVERIFY(point.isConnected());
    }

    // A broker that breaks the rules, played by the test: each connection is taken with a CONNACK,
    // then sent what the row gives. A QoS 0 message over the bound is left out and the connection
    // goes on; a packet over the bound that needs an answer, or a length of more than 4 bytes, ends
    // the connection with its reason, and it is tried again.
    void guardsAgainstWhatTheBrokerSends()
    {
        QTcpServer fake;
        QVERIFY(fake.listen(QHostAddress::LocalHost, 1884));
        QList<QByteArray> scripts{
            publishPacket(0x30, "t", QByteArray(2 * 1024 * 1024, 'x')) + publishPacket(0x30, "t", "ok") +
                publishPacket(0x32, "t", QByteArray(4096, 'y')),
            QByteArray("\x30\xff\xff\xff\xff\x01", 6),
        };
        QList<QTcpSocket*> connections;
        QObject::connect(&fake, &QTcpServer::newConnection, [&] {
            QTcpSocket* socket = fake.nextPendingConnection();
            connections.append(socket);
            const QByteArray script = scripts.value(connections.size() - 1);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, script] {
                // The CONNECT, then whatever follows (a SUBSCRIBE, PINGREQ) is read and not answered.
                if (socket->property("answered").toBool()) {
                    socket->readAll();
                    return;
                }
                socket->readAll();
                socket->setProperty("answered", true);
                socket->write(QByteArray("\x20\x02\x00\x00", 4) + script);
            });
        });
        MeetingPoint point;
        Listener heard(point);
        QSignalSpy unreachable(&point, &MeetingPoint::unreachable);
        point.subscribe("t");
        point.start(QStringLiteral("127.0.0.1"), 1884);
        QTRY_COMPARE_WITH_TIMEOUT(unreachable.size(), 1, 10000);
        QCOMPARE(heard.all.size(), 1);
        QCOMPARE(heard.all[0].payload, QByteArray("ok"));
        QCOMPARE(point.counts().droppedOversized, quint64(1));
        QVERIFY2(unreachable[0][0].toString().contains("over"), qPrintable(unreachable[0][0].toString()));
        QTRY_COMPARE_WITH_TIMEOUT(unreachable.size(), 2, 10000);
        QVERIFY2(unreachable[1][0].toString().contains("malformed"),
                 qPrintable(unreachable[1][0].toString()));
        QCOMPARE(unreachable[1][1].toInt(), 2);
        QCOMPARE(heard.all.size(), 1);
        qDeleteAll(connections);
    }

    // Messages over the bound and beyond the rate are dropped and counted; what is dropped is not
    // kept: 200 messages of 256 KiB leave the process's memory where it was.
    void dropsOversizedAndFlooding()
    {
        SKIP_UNLESS_OWN_BROKER();
        Broker broker;
        QVERIFY(broker.start());
        MeetingPoint::Limits limits;
        limits.messagesPerSecond = 20;
        limits.burst = 40;
        MeetingPoint point(limits, nullptr);
        Listener heard(point);
        const QByteArray topic("brindock/1/flood");
        point.subscribe(topic);
        point.start(QStringLiteral("127.0.0.1"), kPort);
        QVERIFY(waitConnected(point));
        QTest::qWait(200);

        QList<QByteArray> big;
        for (int i = 0; i < 200; ++i)
            big.append(QByteArray(256 * 1024, char('a' + i % 26)));
        // One first, so that what libmosquitto and the allocator keep for one is counted before.
        QVERIFY(publishLines(topic, {big[0]}));
        QTRY_COMPARE_WITH_TIMEOUT(point.counts().droppedOversized, quint64(1), 10000);
        const qint64 before = residentBytes();
        QVERIFY(publishLines(topic, big.mid(1)));
        QTRY_COMPARE_WITH_TIMEOUT(point.counts().droppedOversized, quint64(200), 20000);
        const qint64 after = residentBytes();
        if (!kMemoryComparable)
            qInfo("memory not compared: AddressSanitizer keeps freed memory in quarantine");
        QVERIFY2(!kMemoryComparable || after - before < 8 * 1024 * 1024,
                 qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg((after - before) / 1024)));
        QVERIFY(heard.all.isEmpty());

        QElapsedTimer flood;
        flood.start();
        QList<QByteArray> small;
        for (int i = 0; i < 500; ++i)
            small.append(QByteArray::number(i));
        QVERIFY(publishLines(topic, small));
        QTRY_COMPARE_WITH_TIMEOUT(point.counts().received + point.counts().droppedOverRate, quint64(500),
                                  20000);
        const double seconds = double(flood.elapsed()) / 1000;
        const quint64 received = point.counts().received;
        QVERIFY2(received >= quint64(limits.burst) &&
                     double(received) <= limits.burst + limits.messagesPerSecond * seconds + 1,
                 qPrintable(QStringLiteral("%1 taken in %2 s").arg(received).arg(seconds)));
        QCOMPARE(quint64(heard.all.size()), received);
        // The first ones are taken, in order.
        for (int i = 0; i < limits.burst; ++i)
            QCOMPARE(heard.all[i].payload, QByteArray::number(i));
    }
};

QTEST_GUILESS_MAIN(TestMeetingPoint)
#include "test_meeting_point.moc"
