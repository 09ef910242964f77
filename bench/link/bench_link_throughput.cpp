// Throughput and CPU per GiB through the link's QUIC connection on loopback, beside a plain TCP pair
// on the same loop: one process holds both ends of each, so the CPU figure is both ends' (encryption
// and decryption, the packets through the system's UDP, the loop). Run by bench/link_throughput.sh.

#include "link/host_identity.h"
#include "link/link_socket.h"
#include "link/quic_connection.h"
#include "link/quic_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace brindock::link;

namespace
{

// Sums user and system time of the whole process since it started, so only the difference between
// two calls means anything: a later run's total still contains what the earlier runs used.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double seconds = 0;
    double cpu = 0;
};

void print(const char* name, qint64 bytes, const Figures& f)
{
    const double mib = static_cast<double>(bytes) / (1 << 20);
    const double gib = mib / 1024;
    std::printf("%-6s %8.1f MiB/s   %6.2f CPU s per GiB   (%.0f MiB in %.2f s, %.2f CPU s)\n", name,
                mib / f.seconds, f.cpu / gib, mib, f.seconds, f.cpu);
}

// The link's own socket (what the sessions use) feeding a packet handler, on the loopback.
class UdpEnd
{
public:
    // The packet handler keeps `this`, so the object must stay where it was built for as long as
    // packets can arrive.
    UdpEnd(quint32 label, std::function<void(const QByteArray&, const PathId&)> deliver)
        : m_label(label), m_socket(nullptr)
    {
        m_socket.bind(0);
        m_socket.setPacketHandler(
            [this, deliver = std::move(deliver)](const QByteArray& bytes, const LinkSocket::Endpoint& from) {
                // The path is told from the receiving end: its own label and port first, then the
                // sender's address and port. The local address is filled in as loopback, not taken
                // from the packet.
                deliver(bytes, {m_label, QHostAddress::LocalHost, m_socket.port(), from.address, from.port});
            });
    }
    // Reads the other end's bound port, so both ends must be constructed before the path is asked
    // for.
    PathId pathTo(const UdpEnd& other) const
    {
        return {m_label, QHostAddress::LocalHost, m_socket.port(), QHostAddress::LocalHost,
                other.m_socket.port()};
    }
    void send(const QByteArray& bytes, const PathId& path)
    {
        m_socket.send(bytes, {path.remoteAddress, path.remotePort});
    }

private:
    quint32 m_label;
    LinkSocket m_socket;
};

// The host's QUIC server and the joiner's connection to it, each on a link socket of its own on the
// loopback; dial() once the server's signals are bound.
struct LoopbackLink {
    // The two receive callbacks name `server` and `client` before either exists. They look the
    // pointers up only when a packet arrives, and nothing is sent towards the joiner's end before
    // dial() sets `client`.
    LoopbackLink()
        : hostEnd(1, [this](const QByteArray& b, const PathId& p) { server->receivePacket(b, p); }),
          joinerEnd(2, [this](const QByteArray& b, const PathId& p) { client->receivePacket(b, p); }),
          server(std::make_unique<QuicServer>(
              identity, key, [this](const QByteArray& b, const PathId& p) { hostEnd.send(b, p); }))
    {
    }
    // The send callback goes through `joinerEnd` and not `client`, so it also works for packets
    // sent while connectTo() is still running and `client` is unset.
    void dial()
    {
        client =
            QuicConnection::connectTo(joinerEnd.pathTo(hostEnd), identity.fingerprint(), key,
                                      [this](const QByteArray& b, const PathId& p) { joinerEnd.send(b, p); });
    }

    // Member order matters: the server is built from the identity and the key, so they come first,
    // and the sockets outlive both QUIC ends because members are destroyed in reverse.
    HostIdentity identity;
    const QByteArray key = QByteArray(32, 'k');
    UdpEnd hostEnd;
    UdpEnd joinerEnd;
    std::unique_ptr<QuicServer> server;
    std::unique_ptr<QuicConnection> client;
};

// The server's signal is bound before dial(), the client's after it, since the client does not
// exist earlier. From then on the event loop drives everything: established opens the stream,
// pump() fills it, and the host's streamFinished ends the loop.
Figures runLink(qint64 total)
{
    LoopbackLink link;
    std::unique_ptr<QuicConnection>& client = link.client;
    QEventLoop loop;
    qint64 received = 0;
    QElapsedTimer clock;
    double cpuAtStart = 0;
    QObject::connect(link.server.get(), &QuicServer::connectionReady, [&](QuicConnection* c) {
        QObject::connect(c, &QuicConnection::streamData,
                         [&](qint64, const QByteArray& bytes) { received += bytes.size(); });
        QObject::connect(c, &QuicConnection::streamFinished, [&](qint64) { loop.quit(); });
    });
    link.dial();
    const QByteArray piece(64 << 10, 'x');
    qint64 written = 0;
    qint64 stream = -1;
    // Writes until the stream takes no more, then returns; streamWritable calls it again. Whole 64
    // KiB pieces are written, and a total in whole MiB divides evenly (16 pieces each). Ending the
    // stream is what lets the host see the finish.
    const auto pump = [&] {
        while (written < total && client->isWritable(stream)) {
            client->write(stream, piece);
            written += piece.size();
        }
        if (written >= total)
            client->endStream(stream);
    };
    QObject::connect(client.get(), &QuicConnection::established, [&] {
        // Time and CPU count from here, so the handshake is left out of the link's figures.
        clock.start();
        cpuAtStart = cpuSeconds();
        stream = client->openStream();
        pump();
    });
    QObject::connect(client.get(), &QuicConnection::streamWritable, [&](qint64) { pump(); });
    // Without this, a connection that closes early would leave the loop waiting for a finish that
    // never comes.
    QObject::connect(client.get(), &QuicConnection::closed, [&] { loop.quit(); });
    loop.exec();
    if (received != written)
        std::printf("link: %lld of %lld bytes arrived\n", static_cast<long long>(received),
                    static_cast<long long>(written));
    return {static_cast<double>(clock.nsecsElapsed()) / 1e9, cpuSeconds() - cpuAtStart};
}

// One message in flight: the joiner writes 64 bytes on a stream, the host writes them back, the
// joiner writes the next once they are there; the round trip through both ends, median and 99th
// percentile, in microseconds.
void runRoundTrips(int count)
{
    LoopbackLink link;
    std::unique_ptr<QuicConnection>& client = link.client;
    QObject::connect(link.server.get(), &QuicServer::connectionReady, [&](QuicConnection* c) {
        // `c` is captured by value because the parameter is gone by the time data arrives.
        QObject::connect(c, &QuicConnection::streamData,
                         [c](qint64 stream, const QByteArray& bytes) { c->write(stream, bytes); });
    });
    link.dial();
    QEventLoop loop;
    const QByteArray message(64, 'm');
    // The first 100 round trips are run but dropped before sorting, so a count of 5000 takes 5100
    // messages.
    const int warmUp = 100;
    std::vector<qint64> times;
    qint64 stream = -1;
    qint64 pending = 0;
    QElapsedTimer clock;
    const auto next = [&] {
        pending = message.size();
        clock.start();
        client->write(stream, message);
    };
    QObject::connect(client.get(), &QuicConnection::established, [&] {
        stream = client->openStream();
        next();
    });
    QObject::connect(client.get(), &QuicConnection::streamData, [&](qint64, const QByteArray& bytes) {
        // An echo may arrive in parts: after 40 of 64 bytes, 24 are pending and the clock runs on
        // until they are in.
        pending -= bytes.size();
        if (pending > 0)
            return;
        times.push_back(clock.nsecsElapsed() / 1000);
        if (static_cast<int>(times.size()) == warmUp + count)
            loop.quit();
        else
            next();
    });
    QObject::connect(client.get(), &QuicConnection::closed, [&] { loop.quit(); });
    loop.exec();
    if (static_cast<int>(times.size()) < warmUp + count) {
        std::printf("round trip: the link closed after %zu messages\n", times.size());
        return;
    }
    times.erase(times.begin(), times.begin() + warmUp);
    std::sort(times.begin(), times.end());
    // With 5000 sorted times the median is index 2500 and the 99th percentile index 4950.
    std::printf("round trip, one 64-byte message in flight: median %lld us, p99 %lld us (%d messages)\n",
                static_cast<long long>(times[times.size() / 2]),
                static_cast<long long>(times[times.size() * 99 / 100]), count);
}

// Unlike the link's run, the clock starts before connecting, so the TCP figures include connection
// setup.
Figures runTcp(qint64 total)
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    QTcpSocket sender;
    QTcpSocket* receiver = nullptr;
    QEventLoop loop;
    qint64 received = 0;
    qint64 written = 0;
    const QByteArray piece(64 << 10, 'x');
    const auto pump = [&] {
        // Caps Qt's send buffer at about 1 MiB; otherwise the whole total would be queued in
        // memory at once. Each bytesWritten signal tops it up again.
        while (written < total && sender.bytesToWrite() < (1 << 20)) {
            sender.write(piece);
            written += piece.size();
        }
        // Disconnects only once the buffer has drained; the receiver's disconnected signal then
        // ends the loop.
        if (written >= total && sender.bytesToWrite() == 0)
            sender.disconnectFromHost();
    };
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        receiver = listener.nextPendingConnection();
        QObject::connect(receiver, &QTcpSocket::readyRead, [&] { received += receiver->readAll().size(); });
        QObject::connect(receiver, &QTcpSocket::disconnected, [&] { loop.quit(); });
    });
    QElapsedTimer clock;
    clock.start();
    const double cpuAtStart = cpuSeconds();
    QObject::connect(&sender, &QTcpSocket::connected, pump);
    QObject::connect(&sender, &QTcpSocket::bytesWritten, pump);
    sender.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    loop.exec();
    if (received != written)
        std::printf("tcp: %lld of %lld bytes arrived\n", static_cast<long long>(received),
                    static_cast<long long>(written));
    return {static_cast<double>(clock.nsecsElapsed()) / 1e9, cpuSeconds() - cpuAtStart};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 mebibytes = 512;
    const QStringList arguments = app.arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--size"));
    // A trailing --size with no value after it is ignored and the default stays.
    if (at >= 0 && at + 1 < arguments.size())
        mebibytes = arguments.at(at + 1).toLongLong();
    const qint64 total = mebibytes << 20;
    print("tcp", total, runTcp(total));
    print("link", total, runLink(total));
    runRoundTrips(5000);
    double load[3] = {};
    // getloadavg returns how many averages it filled in, so the line is printed only when all
    // three are there.
    if (getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
