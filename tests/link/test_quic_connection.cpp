// The link's QUIC connection between a host and joiners over real UDP sockets in the test's private
// network namespace: the pinned certificate, the joiner's proof of the code, streams and their ends,
// flow control, datagrams, several joiners, migration to another path, and a path that goes silent.

#include "link/joiner_proof.h"
#include "quic_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace brindock::link;
using namespace std::chrono_literals;

namespace
{

constexpr int kWait = 20000;

bool establish(LinkRig& rig, LinkRig::Joiner& joiner)
{
    const size_t before = rig.ready.size();
    return QTest::qWaitFor(
        [&] { return joiner.connection->isEstablished() && rig.ready.size() == before + 1; }, kWait);
}

// Establishes the joiner and opens a stream that the host has seen ("open" sent on it).
qint64 openGameStream(LinkRig& rig, LinkRig::Joiner& joiner)
{
    if (!establish(rig, joiner))
        return -1;
    const qint64 id = joiner.connection->openStream();
    if (id < 0 || !joiner.connection->write(id, "open"))
        return -1;
    const StreamRecorder& host = *rig.recorders.back();
    if (!QTest::qWaitFor([&] { return host.streams.count(id) && host.streams.at(id).bytes == "open"; },
                         kWait))
        return -1;
    return id;
}

} // namespace

class TestQuicConnection : public QObject
{
    Q_OBJECT
private slots:
    void proofIsBoundToTheSession()
    {
        const QByteArray key = patternBytes(1, 32);
        const QByteArray a = joinerProof(key, patternBytes(2, 32));
        QCOMPARE(a.size(), kProofSize);
        QCOMPARE(joinerProof(key, patternBytes(2, 32)), a);
        QVERIFY(joinerProof(key, patternBytes(3, 32)) != a);
        QVERIFY(joinerProof(patternBytes(4, 32), patternBytes(2, 32)) != a);
        QVERIFY(sameProof(a, a));
        QVERIFY(!sameProof(a, joinerProof(key, patternBytes(3, 32))));
        QVERIFY(!sameProof(a, a.left(31)));
        QVERIFY(!sameProof({}, {}));
    }

    void eachHostHasAFreshIdentity()
    {
        HostIdentity one;
        HostIdentity two;
        QCOMPARE(one.fingerprint().size(), 32);
        QCOMPARE(one.fingerprint(), certificateFingerprint(one.certificateDer()));
        QVERIFY(one.fingerprint() != two.fingerprint());
    }

    void rightPinAndProofEstablish()
    {
        LinkRig rig;
        LinkRig::Joiner& joiner = rig.addJoiner();
        QVERIFY(establish(rig, joiner));
        QCOMPARE(rig.server->connectionCount(), 1);
        QCOMPARE(rig.server->halfOpenCount(), 0);
        // A stream both ways, so that the proof's binding is seen to let the game through.
        const qint64 id = joiner.connection->openStream();
        QVERIFY(id >= 0);
        QVERIFY(joiner.connection->write(id, "hello"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.recorders[0]->streams[id].bytes, QByteArray("hello"), kWait);
        QCOMPARE(rig.recorders[0]->opened, std::vector<qint64>{id});
        QVERIFY(rig.ready[0]->write(id, "world"));
        QTRY_COMPARE_WITH_TIMEOUT(joiner.recorder->streams[id].bytes, QByteArray("world"), kWait);
    }

    // A wrong pin ends the handshake: the joiner never opens a stream, the host never has a
    // connection to give.
    void wrongPinAbortsTheHandshake()
    {
        LinkRig rig;
        QByteArray pin = rig.identity.fingerprint();
        pin[5] = static_cast<char>(pin[5] ^ 1);
        LinkRig::Joiner& joiner = rig.addJoiner(pin, rig.proofKey);
        QSignalSpy closed(joiner.connection.get(), &QuicConnection::closed);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, kWait);
        QVERIFY2(joiner.connection->closeReason().contains(QStringLiteral("certificate")),
                 qPrintable(joiner.connection->closeReason()));
        QVERIFY(!joiner.connection->isEstablished());
        QCOMPARE(joiner.connection->openStream(), -1);
        QVERIFY(!joiner.connection->sendDatagram("x"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.server->connectionCount(), 0, kWait);
        QVERIFY(rig.ready.empty());
    }

    void wrongOrMissingProofIsRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("joinerReason");
        QTest::newRow("wrong key") << patternBytes(8, 32) << QStringLiteral("refused the proof");
        QTest::newRow("one bit off") << QByteArray() << QStringLiteral("refused the proof");
        QTest::newRow("no proof") << QByteArray("none")
                                  << QStringLiteral("no proof of the code came in time");
    }
    void wrongOrMissingProofIsRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, joinerReason);
        LinkRig rig;
        if (key.isEmpty()) {
            key = rig.proofKey;
            key[31] = static_cast<char>(key[31] ^ 0x80);
        } else if (key == "none") {
            key.clear();
        }
        LinkRig::Joiner& joiner = rig.addJoiner(rig.identity.fingerprint(), key);
        QSignalSpy closed(joiner.connection.get(), &QuicConnection::closed);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, kWait);
        QVERIFY2(joiner.connection->closeReason().contains(joinerReason),
                 qPrintable(joiner.connection->closeReason()));
        QVERIFY(!joiner.connection->isEstablished());
        QCOMPARE(joiner.connection->openStream(), -1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.server->connectionCount(), 0, kWait);
        QVERIFY(rig.ready.empty());
    }

    void fourMegabytesEachWayIntact()
    {
        LinkRig rig;
        LinkRig::Joiner& joiner = rig.addJoiner();
        QVERIFY(establish(rig, joiner));
        const qint64 id = joiner.connection->openStream();
        const QByteArray up = patternBytes(11, 4 << 20);
        const QByteArray down = patternBytes(12, 4 << 20);
        StreamPump upPump(joiner.connection.get(), id, up, true);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.recorders[0]->opened.empty(), kWait);
        StreamPump downPump(rig.ready[0], id, down, true);
        QTRY_VERIFY_WITH_TIMEOUT(rig.recorders[0]->streams[id].finished, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(joiner.recorder->streams[id].finished, kWait);
        QCOMPARE(sha256(rig.recorders[0]->streams[id].bytes), sha256(up));
        QCOMPARE(sha256(joiner.recorder->streams[id].bytes), sha256(down));
        QTRY_VERIFY_WITH_TIMEOUT(joiner.recorder->streams[id].closed, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.recorders[0]->streams[id].closed, kWait);
    }

    // Through a path that loses and reorders packets both ways, every byte still arrives in order:
    // what is sent again comes from the bytes kept until they are acknowledged.
    void lossyPathDeliversIntact()
    {
        LinkRig rig;
        LinkRig::Joiner& joiner = rig.addJoiner();
        const qint64 id = openGameStream(rig, joiner);
        QVERIFY(id >= 0);
        rig.hostEnd(100).setImpairment(5, 7);
        joiner.end(1).setImpairment(4, 11);
        const QByteArray up = patternBytes(13, 4 << 20);
        const QByteArray down = patternBytes(14, 4 << 20);
        StreamPump upPump(joiner.connection.get(), id, up, true);
        StreamPump downPump(rig.ready[0], id, down, true);
        QTRY_VERIFY_WITH_TIMEOUT(rig.recorders[0]->streams[id].finished, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(joiner.recorder->streams[id].finished, 60000);
        QCOMPARE(sha256(rig.recorders[0]->streams[id].bytes), sha256(QByteArray("open") + up));
        QCOMPARE(sha256(joiner.recorder->streams[id].bytes), sha256(down));
    }

    void severalStreamsAtOnce()
    {
        LinkRig rig;
        LinkRig::Joiner& joiner = rig.addJoiner();
        QVERIFY(establish(rig, joiner));
        constexpr int kStreams = 5;
        std::vector<qint64> ids;
        std::vector<std::unique_ptr<StreamPump>> pumps;
        for (int i = 0; i < kStreams; ++i) {
            ids.push_back(joiner.connection->openStream());
            QVERIFY(ids.back() >= 0);
            pumps.push_back(std::make_unique<StreamPump>(joiner.connection.get(), ids.back(),
                                                         patternBytes(20 + i, (1 << 20) + i * 1000), true));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.recorders[0]->opened.size(), size_t(kStreams), kWait);
        for (int i = 0; i < kStreams; ++i)
            pumps.push_back(
                std::make_unique<StreamPump>(rig.ready[0], ids[i], patternBytes(40 + i, 700000), true));
        for (int i = 0; i < kStreams; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.recorders[0]->streams[ids[i]].finished, kWait);
            QTRY_VERIFY_WITH_TIMEOUT(joiner.recorder->streams[ids[i]].finished, kWait);
            QCOMPARE(sha256(rig.recorders[0]->streams[ids[i]].bytes),
                     sha256(patternBytes(20 + i, (1 << 20) + i * 1000)));
            QCOMPARE(sha256(joiner.recorder->streams[ids[i]].bytes), sha256(patternBytes(40 + i, 700000)));
        }
    }

    // Ends each way, as a TCP link passes them on: an end (FIN) comes after every byte sent before
    // it, and the side that ended goes on reading (a half-close); a reset comes after every byte
    // written before it too, and ends both directions.
    void endsPassedOn_data()
    {
        QTest::addColumn<bool>("joinerActs");
        QTest::addColumn<bool>("reset");
        QTest::newRow("joiner ends") << true << false;
        QTest::newRow("host ends") << false << false;
        QTest::newRow("joiner resets") << true << true;
        QTest::newRow("host resets") << false << true;
    }
    void endsPassedOn()
    {
        QFETCH(bool, joinerActs);
        QFETCH(bool, reset);
        LinkRig rig;
        LinkRig::Joiner& joiner = rig.addJoiner();
        const qint64 id = openGameStream(rig, joiner);
        QVERIFY(id >= 0);
        QuicConnection* actor = joinerActs ? joiner.connection.get() : rig.ready[0];
        QuicConnection* other = joinerActs ? rig.ready[0] : joiner.connection.get();
        StreamLog& actorSees = (joinerActs ? *joiner.recorder : *rig.recorders[0]).streams[id];
        StreamLog& otherSees = (joinerActs ? *rig.recorders[0] : *joiner.recorder).streams[id];
        const QByteArray last = patternBytes(50, 2 << 20);
        QVERIFY(actor->write(id, last));
        if (reset)
            actor->resetStream(id);
        else
            actor->endStream(id);
        QVERIFY(!actor->write(id, "after the end"));
        QTRY_VERIFY_WITH_TIMEOUT(otherSees.finished || otherSees.reset, kWait);
        QCOMPARE(otherSees.reset, reset);
        QCOMPARE(otherSees.finished, !reset);
        QCOMPARE(otherSees.bytes, (joinerActs ? QByteArray("open") : QByteArray()) + last);
        if (reset) {
            QTRY_VERIFY_WITH_TIMEOUT(otherSees.closed, kWait);
            QVERIFY(!other->write(id, "after the reset"));
            QVERIFY(actorSees.bytes.size() <= 4);
            return;
        }
        // The other direction is still open.
        const QByteArray answer = patternBytes(51, 200000);
        const QByteArray expected = (joinerActs ? QByteArray() : QByteArray("open")) + answer;
        QVERIFY(other->write(id, answer));
        QTRY_COMPARE_WITH_TIMEOUT(actorSees.bytes.size(), expected.size(), kWait);
        QCOMPARE(actorSees.bytes, expected);
        QVERIFY(!actorSees.finished);
        other->endStream(id);
        QTRY_VERIFY_WITH_TIMEOUT(actorSees.finished, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(actorSees.closed && otherSees.closed, kWait);
    }

    // A reader that stops: the sender's stream stops being writable, what waits stays within the
    // window and the high-water mark, and all of it arrives once the reader goes on.
    void stalledReaderBoundsMemory()
    {
        LinkRig rig;
        LinkRig::Joiner& joiner = rig.addJoiner();
        const qint64 id = openGameStream(rig, joiner);
        QVERIFY(id >= 0);
        QuicConnection* host = rig.ready[0];
        host->setReceivePaused(id, true);
        const QByteArray bytes = patternBytes(70, 32 << 20);
        StreamPump pump(joiner.connection.get(), id, bytes, true);
        // The sender fills the window and its own queue, then waits: nothing more is written.
        qsizetype stalledAt = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const qsizetype before = pump.written();
                QTest::qWait(500);
                if (pump.written() != before || joiner.connection->isWritable(id))
                    return false;
                stalledAt = before;
                return true;
            },
            kWait));
        qInfo("stalled after %lld bytes written: %lld waiting at the reader, %lld queued at the writer",
              static_cast<long long>(stalledAt), static_cast<long long>(host->bufferedBytes(id)),
              static_cast<long long>(joiner.connection->queuedBytes(id)));
        QVERIFY(host->bufferedBytes(id) > 0);
        const QuicSettings settings = LinkRig::testSettings();
        QVERIFY2(host->bufferedBytes(id) <= static_cast<qint64>(settings.maxStreamWindow),
                 qPrintable(QString::number(host->bufferedBytes(id))));
        QVERIFY(pump.mostQueued() <= settings.sendHighWater + (64 << 10));
        QVERIFY(stalledAt < bytes.size() / 4);
        QCOMPARE(rig.recorders[0]->streams[id].bytes, QByteArray("open"));
        QTest::qWait(500);
        QCOMPARE(pump.written(), stalledAt);
        host->setReceivePaused(id, false);
        QTRY_VERIFY_WITH_TIMEOUT(rig.recorders[0]->streams[id].finished, kWait);
        QCOMPARE(sha256(rig.recorders[0]->streams[id].bytes), sha256(QByteArray("open") + bytes));
    }

    void datagramsEachWay()
    {
        LinkRig rig;
        LinkRig::Joiner& joiner = rig.addJoiner();
        QVERIFY(establish(rig, joiner));
        QuicConnection* host = rig.ready[0];
        const QByteArray search = patternBytes(80, 16);
        const QByteArray announcement = patternBytes(81, 180);
        QVERIFY(joiner.connection->sendDatagram(search));
        QTRY_COMPARE_WITH_TIMEOUT(rig.recorders[0]->datagrams.size(), size_t(1), kWait);
        QCOMPARE(rig.recorders[0]->datagrams[0], search);
        QVERIFY(host->sendDatagram(announcement));
        QTRY_COMPARE_WITH_TIMEOUT(joiner.recorder->datagrams.size(), size_t(1), kWait);
        QCOMPARE(joiner.recorder->datagrams[0], announcement);
        // The largest taken goes whole; one byte more is refused, and nothing is held up behind it.
        const QByteArray largest = patternBytes(82, kMaxDatagramSize);
        QVERIFY(!joiner.connection->sendDatagram(largest + "x"));
        QVERIFY(joiner.connection->sendDatagram(largest));
        QTRY_COMPARE_WITH_TIMEOUT(rig.recorders[0]->datagrams.size(), size_t(2), kWait);
        QCOMPARE(rig.recorders[0]->datagrams[1], largest);
        // The queue is bounded: a burst past it is refused, not kept.
        int taken = 0;
        for (int i = 0; i < 500; ++i)
            taken += joiner.connection->sendDatagram(search) ? 1 : 0;
        QVERIFY(taken >= LinkRig::testSettings().maxQueuedDatagrams);
        QVERIFY(taken < 500);
    }

    void twoJoinersAtOnce()
    {
        LinkRig rig;
        LinkRig::Joiner& a = rig.addJoiner();
        LinkRig::Joiner& b = rig.addJoiner();
        QTRY_VERIFY_WITH_TIMEOUT(a.connection->isEstablished() && b.connection->isEstablished(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.ready.size(), size_t(2), kWait);
        QCOMPARE(rig.server->connectionCount(), 2);
        const qint64 ia = a.connection->openStream();
        const qint64 ib = b.connection->openStream();
        StreamPump pa(a.connection.get(), ia, patternBytes(90, 1 << 20), true);
        StreamPump pb(b.connection.get(), ib, patternBytes(91, 1 << 20), true);
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.recorders[0]->streams[ia].finished && rig.recorders[1]->streams[ib].finished, kWait);
        // Each host connection has its own joiner's bytes (the ids are alike: the first stream each).
        QSet<QByteArray> got{sha256(rig.recorders[0]->streams[ia].bytes),
                             sha256(rig.recorders[1]->streams[ib].bytes)};
        QCOMPARE(got,
                 (QSet<QByteArray>{sha256(patternBytes(90, 1 << 20)), sha256(patternBytes(91, 1 << 20))}));
        // One joiner leaving leaves the other.
        a.connection->close();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server->connectionCount(), 1, kWait);
        QVERIFY(!b.connection->isClosed());
    }

    // Eleven joiners at once; a twelfth is told that the host is full, and gets in once one leaves.
    void elevenJoinersAndNoMore()
    {
        LinkRig rig;
        std::vector<LinkRig::Joiner*> joiners;
        for (int i = 0; i < 11; ++i) {
            joiners.push_back(&rig.addJoiner());
            QVERIFY(establish(rig, *joiners.back()));
        }
        QCOMPARE(rig.server->connectionCount(), 11);
        LinkRig::Joiner& twelfth = rig.addJoiner();
        QSignalSpy closed(twelfth.connection.get(), &QuicConnection::closed);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, kWait);
        QVERIFY2(twelfth.connection->closeReason().contains(QStringLiteral("no more joiners")),
                 qPrintable(twelfth.connection->closeReason()));
        joiners.front()->connection->close();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server->connectionCount(), 10, kWait);
        QVERIFY(establish(rig, rig.addJoiner()));
        // Hosting stops: every joiner hears it.
        rig.server->closeAll();
        for (size_t i = 1; i < joiners.size(); ++i)
            QTRY_VERIFY_WITH_TIMEOUT(joiners[i]->connection->isClosed(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.server->connectionCount(), 0, kWait);
    }

    // Handshakes not yet proven are bounded: past the bound a new joiner's packets are dropped.
    void halfOpenHandshakesAreBounded()
    {
        QuicSettings settings = LinkRig::testSettings();
        settings.maxHalfOpen = 2;
        LinkRig rig(settings);
        // Joiners that never prove anything stay half-open until the host's time is up.
        rig.addJoiner(rig.identity.fingerprint(), {});
        rig.addJoiner(rig.identity.fingerprint(), {});
        QTRY_COMPARE_WITH_TIMEOUT(rig.server->halfOpenCount(), 2, kWait);
        LinkRig::Joiner& third = rig.addJoiner();
        QTest::qWait(500);
        QCOMPARE(rig.server->connectionCount(), 2);
        QVERIFY(!third.connection->isEstablished());
        QVERIFY(rig.ready.empty());
    }

    // The joiner moves the connection mid-transfer to a new socket of its own, and also to the
    // host's second address (a relayed path giving way to a direct one); nothing is lost, and the
    // old path carries nothing after the move.
    void migrationMidTransfer_data()
    {
        QTest::addColumn<bool>("newHostAddress");
        QTest::newRow("new local socket") << false;
        QTest::newRow("new local socket and host address") << true;
    }
    void migrationMidTransfer()
    {
        QFETCH(bool, newHostAddress);
        LinkRig rig;
        LinkRig::Joiner& joiner = rig.addJoiner();
        const qint64 id = openGameStream(rig, joiner);
        QVERIFY(id >= 0);
        rig.addJoinerEnd(joiner, 2);
        QuicConnection* host = rig.ready[0];
        QSignalSpy hostMoved(host, &QuicConnection::pathChanged);
        QSignalSpy joinerMoved(joiner.connection.get(), &QuicConnection::pathChanged);
        // Each reader stops once a mebibyte has come, so that the move comes mid-stream both ways
        // however fast the machine is: more is left than the windows and queues hold.
        const auto pauseAfterAMebibyte = [id](QuicConnection* reader, const StreamLog& log, bool& paused) {
            QObject::connect(reader, &QuicConnection::streamData, reader, [reader, id, &log, &paused] {
                if (!paused && log.bytes.size() >= (1 << 20)) {
                    paused = true;
                    reader->setReceivePaused(id, true);
                }
            });
        };
        bool hostPaused = false;
        bool joinerPaused = false;
        pauseAfterAMebibyte(host, rig.recorders[0]->streams[id], hostPaused);
        pauseAfterAMebibyte(joiner.connection.get(), joiner.recorder->streams[id], joinerPaused);
        const QByteArray up = patternBytes(100, 8 << 20);
        const QByteArray down = patternBytes(101, 8 << 20);
        StreamPump upPump(joiner.connection.get(), id, up, true);
        StreamPump downPump(host, id, down, true);
        QTRY_VERIFY_WITH_TIMEOUT(hostPaused && joinerPaused, kWait);
        const PathId next = joiner.end(2).pathTo(rig.hostEnd(newHostAddress ? 101 : 100));
        QVERIFY(joiner.connection->migrate(next));
        QTRY_VERIFY_WITH_TIMEOUT(joinerMoved.count() >= 1, kWait);
        QCOMPARE(joinerMoved.last().at(0).value<PathId>(), next);
        QCOMPARE(joiner.connection->currentPath(), next);
        // The old path is gone from here on: what is left can only take the new one.
        joiner.end(1).setSilent(true);
        host->setReceivePaused(id, false);
        joiner.connection->setReceivePaused(id, false);
        QTRY_VERIFY_WITH_TIMEOUT(rig.recorders[0]->streams[id].finished, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(joiner.recorder->streams[id].finished, kWait);
        QCOMPARE(sha256(rig.recorders[0]->streams[id].bytes), sha256(QByteArray("open") + up));
        QCOMPARE(sha256(joiner.recorder->streams[id].bytes), sha256(down));
        QCOMPARE(host->currentPath().remotePort, joiner.end(2).port());
        QCOMPARE(host->currentPath().label, newHostAddress ? 101u : 100u);
        QVERIFY(hostMoved.count() >= 1);
        QVERIFY(!host->isClosed() && !joiner.connection->isClosed());
    }

    // A host that goes silent mid-game: the joiner's connection ends after the idle timeout, not
    // before, and says why; the host's ends too.
    void silentPeerEndsAfterTheIdleTimeout()
    {
        QuicSettings settings = LinkRig::testSettings();
        settings.idleTimeout = 1500ms;
        settings.keepAlive = 300ms;
        LinkRig rig(settings);
        LinkRig::Joiner& joiner = rig.addJoiner();
        QVERIFY(establish(rig, joiner));
        QuicConnection* host = rig.ready[0];
        QSignalSpy hostClosed(host, &QuicConnection::closed);
        // Quiet but alive: the keep-alive holds the connection past the idle timeout.
        QTest::qWait(2500);
        QVERIFY(!joiner.connection->isClosed());
        QElapsedTimer clock;
        clock.start();
        rig.hostEnd(100).setSilent(true);
        QSignalSpy closed(joiner.connection.get(), &QuicConnection::closed);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, kWait);
        QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(joiner.connection->closeReason().contains(QStringLiteral("nothing came")),
                 qPrintable(joiner.connection->closeReason()));
        QTRY_COMPARE_WITH_TIMEOUT(hostClosed.count(), 1, kWait);
    }

    // A joiner whose host ended the connection without the joiner hearing it (the close lost on the
    // way) learns it from its next packet: the host answers a connection it no longer has with a
    // stateless reset, long before the idle timeout.
    void forgottenConnectionGetsAStatelessReset()
    {
        LinkRig rig;
        LinkRig::Joiner& joiner = rig.addJoiner();
        QVERIFY(establish(rig, joiner));
        rig.hostEnd(100).setSilent(true);
        rig.ready[0]->close();
        QTRY_COMPARE_WITH_TIMEOUT(rig.server->connectionCount(), 0, kWait);
        rig.hostEnd(100).setSilent(false);
        QVERIFY(!joiner.connection->isClosed());
        QSignalSpy closed(joiner.connection.get(), &QuicConnection::closed);
        const qint64 id = joiner.connection->openStream();
        QVERIFY(joiner.connection->write(id, patternBytes(110, 5000)));
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 3000);
        QVERIFY2(joiner.connection->closeReason().contains(QStringLiteral("stateless reset")),
                 qPrintable(joiner.connection->closeReason()));
    }
};

QTEST_GUILESS_MAIN(TestQuicConnection)
#include "test_quic_connection.moc"
