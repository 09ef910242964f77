// A connection that forwards a stream inside the system: what it forwards and what the program
// sends go out in the order they came, whichever path each took, and the source's ends and
// failures are told as a read would tell them.
#include "sockets/kernel_pipe.h"
#include "sockets/native_socket.h"
#include "sockets/stream_connection.h"

#include <QElapsedTimer>
#include <QTest>
#include <utility>

#ifndef Q_OS_WIN
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using brindock::StreamConnection;
using Forward = StreamConnection::ForwardResult;

namespace
{

#ifndef Q_OS_WIN
// A connected pair on loopback: `near` is the end the program's connection owns, `far` the test's.
// Small buffers (the far end's receive, the near end's send) make a stalled reader fill quickly.
struct TcpPair {
    int near = -1;
    int far = -1;

    explicit TcpPair(int farReceiveBuffer = 0)
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (farReceiveBuffer > 0)
            ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &farReceiveBuffer, sizeof farReceiveBuffer);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        near = ::socket(AF_INET, SOCK_STREAM, 0);
        if (farReceiveBuffer > 0)
            ::setsockopt(near, SOL_SOCKET, SO_SNDBUF, &farReceiveBuffer, sizeof farReceiveBuffer);
        ::connect(near, reinterpret_cast<sockaddr*>(&address), sizeof address);
        far = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        brindock::native::prepareStream(near);
        brindock::native::prepareStream(far);
    }
    ~TcpPair()
    {
        if (far >= 0)
            ::close(far);
    }
    // Hands the near end to a connection, which closes it.
    qintptr takeNear() { return std::exchange(near, -1); }
};

QByteArray pattern(qint64 size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

// Writes what the socket takes of data from `from` on; the new offset.
qint64 writeSome(int socket, const QByteArray& data, qint64 from)
{
    const ssize_t n =
        ::send(socket, data.constData() + from, data.size() - from, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? from + n : from;
}

// Reads the far end until `size` bytes came (running the loop, so the connection writes what it
// holds), or 10 s passed.
QByteArray readAll(int socket, qint64 size)
{
    QByteArray got;
    char buffer[64 << 10];
    QElapsedTimer clock;
    clock.start();
    while (got.size() < size && clock.elapsed() < 10000) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            got.append(buffer, n);
        else
            QTest::qWait(1);
    }
    return got;
}

// A relay's two connections: `in` on the near end of a source, `out` on the near end of a reader.
struct Relay {
    TcpPair source;
    TcpPair reader;
    StreamConnection in{source.takeNear()};
    StreamConnection out{reader.takeNear()};

    explicit Relay(int readerReceiveBuffer = 0) : reader(readerReceiveBuffer) {}

    // Writes stream into the source and forwards what comes until stop(result) says so, a forward is
    // refused, or many tries have passed: the last result. moved adds up the bytes forwarded.
    template <typename Stop> Forward forwardUntil(const QByteArray& stream, Stop stop, qint64& moved)
    {
        qint64 written = 0;
        Forward result = Forward::NothingWaiting;
        for (int i = 0; i < 100000 && !stop(result) && result != Forward::Unavailable; ++i) {
            written = writeSome(source.far, stream, written);
            qint64 now = 0;
            result = out.forwardFrom(in, now);
            moved += now;
        }
        return result;
    }
};
#endif

} // namespace

class TestStreamConnection : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!brindock::KernelPipe::supported())
            QSKIP("this system has no path that moves bytes between sockets inside it");
    }

#ifndef Q_OS_WIN
    // The source's bytes wait in the pipe while the reader has stopped; bytes the program sends
    // meanwhile go after them, and a forward waits while the program's own bytes are queued.
    void bothPathsKeepTheOrder()
    {
        Relay relay(16 << 10);
        StreamConnection& in = relay.in;
        StreamConnection& out = relay.out;
        const QByteArray forwarded = pattern(8 << 20, 1);
        qint64 moved = 0;
        // Until the reader's socket is full and the pipe holds bytes for it.
        const Forward result = relay.forwardUntil(
            forwarded, [&](Forward) { return out.queued() > 0; }, moved);
        QVERIFY(result != Forward::Unavailable);
        QVERIFY2(out.queued() > 0, "the pipe never held bytes");
        // The reader takes some: the socket has room again, and the pipe's bytes still wait for
        // the loop to hand them on (it does not run until readAll below).
        QByteArray got;
        char buffer[64 << 10];
        for (int i = 0; i < 50 && got.size() < (256 << 10); ++i) {
            const ssize_t n = ::recv(relay.reader.far, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, n);
            ::usleep(1000);
        }
        QVERIFY(!got.isEmpty());
        const qint64 inPipe = out.queued();
        QVERIFY(inPipe > 0);
        const QByteArray sent = pattern(100, 2);
        QVERIFY(out.send(sent, sent.size()));
        QCOMPARE(out.queued(), inPipe + sent.size()); // none of it went ahead of the pipe
        // The program's bytes wait behind the pipe: a forward now would jump ahead of them.
        qint64 now = -1;
        QCOMPARE(out.forwardFrom(in, now), Forward::Unavailable);
        QCOMPARE(now, qint64(0));

        got += readAll(relay.reader.far, moved + sent.size() - got.size());
        QCOMPARE(got.size(), moved + sent.size());
        QVERIFY(got.left(moved) == forwarded.left(moved));
        QVERIFY(got.mid(moved) == sent);
        QTRY_COMPARE(out.queued(), qint64(0));
    }

    // A small read is handed on in the connection's kept buffer, no copy made; once it is let go,
    // the next read lands in the same memory. Bytes still held when the next read comes keep theirs.
    void readsShareTheKeptBuffer()
    {
        TcpPair pair;
        StreamConnection connection(pair.takeNear());
        const auto readOne = [&](const QByteArray& sent) {
            QByteArray got;
            writeSome(pair.far, sent, 0);
            for (int i = 0;
                 i < 1000 && connection.readInto(got, 256 << 10) != StreamConnection::ReadResult::Bytes; ++i)
                ::usleep(1000);
            return got;
        };
        const QByteArray first = pattern(64, 3);
        QByteArray got = readOne(first);
        QCOMPARE(got, first);
        QVERIFY2(!got.isDetached(), "the read was copied out of the kept buffer");
        const void* const kept = got.constData();
        got = QByteArray();
        const QByteArray second = pattern(1024, 4);
        QByteArray again = readOne(second);
        QCOMPARE(again, second);
        QVERIFY(static_cast<const void*>(again.constData()) == kept);
        // Still held: the next read takes other memory and leaves these bytes as they are.
        const QByteArray third = pattern(64, 5);
        const QByteArray other = readOne(third);
        QCOMPARE(other, third);
        QVERIFY(other.constData() != again.constData());
        QCOMPARE(again, second);
    }

    // A pipe with no room left says Full, and holds no more than it may.
    void aFullPipeStopsTheForward()
    {
        Relay relay(16 << 10);
        qint64 moved = 0;
        const Forward result = relay.forwardUntil(
            pattern(8 << 20, 3), [](Forward last) { return last == Forward::Full; }, moved);
        QCOMPARE(result, Forward::Full);
        QVERIFY(relay.out.queued() > 0);
        QVERIFY(relay.out.queued() <= (1 << 20));
    }

    // The source's orderly end and its reset, as a read tells them.
    void theSourcesEndsAreTold_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("orderly end") << false;
        QTest::newRow("reset") << true;
    }
    void theSourcesEndsAreTold()
    {
        QFETCH(bool, reset);
        Relay relay;
        TcpPair& source = relay.source;
        StreamConnection& in = relay.in;
        StreamConnection& out = relay.out;
        const QByteArray last = pattern(1000, 4);
        QCOMPARE(writeSome(source.far, last, 0), last.size());
        if (reset)
            brindock::native::closeWithReset(std::exchange(source.far, -1));
        else
            ::shutdown(source.far, SHUT_WR);
        qint64 moved = 0;
        Forward result = Forward::NothingWaiting;
        QElapsedTimer clock;
        clock.start();
        qint64 total = 0;
        // Bytes that came before the reset may be dropped by the system; those before an end are not.
        while (clock.elapsed() < 5000) {
            result = out.forwardFrom(in, moved);
            total += moved;
            if (result == Forward::End || result == Forward::Failed)
                break;
            QTest::qWait(1);
        }
        if (reset) {
            QCOMPARE(result, Forward::Failed);
            QVERIFY(brindock::native::isResetError(in.error()));
        } else {
            QCOMPARE(result, Forward::End);
            QCOMPARE(total, last.size());
            QVERIFY(readAll(relay.reader.far, last.size()) == last);
        }
    }
#endif
};

QTEST_GUILESS_MAIN(TestStreamConnection)
#include "test_stream_connection.moc"
