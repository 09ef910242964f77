#pragma once

#include "link/host_identity.h"
#include "link/quic_connection.h"
#include "link/quic_server.h"
#include "under_wine.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QTest>
#include <QUdpSocket>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

// Real UDP sockets on 127.0.0.x (the test's private network namespace) that carry the QUIC
// connections' packets: each socket is one path's local end, named by its label.
class UdpEnd : public QObject
{
    Q_OBJECT
public:
    using Deliver = std::function<void(const QByteArray& bytes, const brindock::link::PathId& path)>;

    UdpEnd(quint32 label, const char* address, Deliver deliver)
        : m_label(label), m_deliver(std::move(deliver))
    {
        if (!m_socket.bind(QHostAddress(QString::fromLatin1(address)), 0))
            qFatal("cannot bind a UDP socket on %s", address);
        // Room for a window's worth of packets while the loop is busy elsewhere.
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8 << 20);
        m_socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 8 << 20);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] { read(); });
    }

    quint32 label() const { return m_label; }
    QHostAddress address() const { return m_socket.localAddress(); }
    quint16 port() const { return m_socket.localPort(); }
    brindock::link::PathId pathTo(const UdpEnd& remote) const
    {
        return {m_label, address(), port(), remote.address(), remote.port()};
    }
    void send(const QByteArray& bytes, const brindock::link::PathId& path)
    {
        if (!m_silent)
            m_socket.writeDatagram(bytes, path.remoteAddress, path.remotePort);
    }
    // A silent end sends nothing and drops what comes, as a path lost.
    void setSilent(bool silent) { m_silent = silent; }
    // A lossy path: of what comes, every dropEvery-th packet is lost, and every swapEvery-th waits
    // for the one after it (0: none).
    void setImpairment(int dropEvery, int swapEvery)
    {
        m_dropEvery = dropEvery;
        m_swapEvery = swapEvery;
    }
    // A path that loses every packet the first time it comes: only a byte-for-byte copy sent again
    // gets through.
    void setDropFirstCopies(bool drop) { m_dropFirstCopies = drop; }

private:
    void read()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            if (m_silent)
                continue;
            ++m_count;
            if (m_dropEvery > 0 && m_count % m_dropEvery == 0)
                continue;
            if (m_dropFirstCopies && m_seen.insert(datagram.data()).second)
                continue;
            const brindock::link::PathId path{m_label, address(), port(), datagram.senderAddress(),
                                              static_cast<quint16>(datagram.senderPort())};
            if (m_swapEvery > 0 && m_count % m_swapEvery == 0 && m_held.isEmpty()) {
                m_held = datagram.data();
                continue;
            }
            m_deliver(datagram.data(), path);
            if (!m_held.isEmpty())
                m_deliver(std::exchange(m_held, {}), path);
        }
    }

    quint32 m_label;
    Deliver m_deliver;
    QUdpSocket m_socket;
    bool m_silent = false;
    int m_dropEvery = 0;
    int m_swapEvery = 0;
    int m_count = 0;
    QByteArray m_held;
    bool m_dropFirstCopies = false;
    std::set<QByteArray> m_seen;
};

// A reproducible stream of bytes, and what one side got of a stream.
inline QByteArray patternBytes(quint32 seed, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

inline QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// One side's view of each stream: what came, and how it ended.
struct StreamLog {
    QByteArray bytes;
    bool finished = false;
    bool reset = false;
    bool closed = false;
    int events = 0;
};

class StreamRecorder : public QObject
{
    Q_OBJECT
public:
    explicit StreamRecorder(brindock::link::QuicConnection* connection)
    {
        using brindock::link::QuicConnection;
        connect(connection, &QuicConnection::streamOpened, this, [this](qint64 id) { opened.push_back(id); });
        connect(connection, &QuicConnection::streamData, this, [this](qint64 id, const QByteArray& bytes) {
            streams[id].bytes.append(bytes);
            ++streams[id].events;
        });
        connect(connection, &QuicConnection::streamFinished, this,
                [this](qint64 id) { streams[id].finished = true; });
        connect(connection, &QuicConnection::streamReset, this,
                [this](qint64 id) { streams[id].reset = true; });
        connect(connection, &QuicConnection::streamClosed, this,
                [this](qint64 id) { streams[id].closed = true; });
        connect(connection, &QuicConnection::datagramReceived, this,
                [this](const QByteArray& bytes) { datagrams.push_back(bytes); });
    }
    std::vector<qint64> opened;
    std::map<qint64, StreamLog> streams;
    std::vector<QByteArray> datagrams;
};

// Writes a long stream as a game connection's reader would: while the stream is writable, in
// pieces, going on when it says it is writable again; ends it when all is written, if asked.
class StreamPump : public QObject
{
    Q_OBJECT
public:
    StreamPump(brindock::link::QuicConnection* connection, qint64 stream, QByteArray bytes, bool endAfter)
        : m_connection(connection), m_stream(stream), m_bytes(std::move(bytes)), m_endAfter(endAfter)
    {
        connect(connection, &brindock::link::QuicConnection::streamWritable, this, [this](qint64 id) {
            if (id == m_stream)
                pump();
        });
        pump();
    }
    qsizetype written() const { return m_written; }
    qint64 mostQueued() const { return m_mostQueued; }
    void pump()
    {
        constexpr qsizetype kPiece = 64 << 10;
        while (m_written < m_bytes.size() && m_connection->isWritable(m_stream)) {
            const QByteArray piece = m_bytes.mid(m_written, kPiece);
            QVERIFY(m_connection->write(m_stream, piece));
            m_written += piece.size();
            m_mostQueued = std::max(m_mostQueued, m_connection->queuedBytes(m_stream));
        }
        if (m_written == m_bytes.size() && m_endAfter && !m_ended) {
            m_ended = true;
            m_connection->endStream(m_stream);
        }
    }

private:
    brindock::link::QuicConnection* m_connection;
    qint64 m_stream;
    QByteArray m_bytes;
    bool m_endAfter;
    bool m_ended = false;
    qsizetype m_written = 0;
    qint64 m_mostQueued = 0;
};

// A host (QuicServer on two sockets: 127.0.0.1 and 127.0.0.3) and joiners (each on its own sockets
// at 127.0.0.2), their packets through real UDP.
class LinkRig
{
public:
    explicit LinkRig(const brindock::link::QuicSettings& settings = testSettings())
        : m_settings(settings), proofKey(patternBytes(7, 32))
    {
        hostEnds.push_back(std::make_unique<UdpEnd>(
            100, "127.0.0.1", [this](auto& b, auto& p) { server->receivePacket(b, p); }));
        // Under Wine a socket bound to 127.0.0.3 acts as bound to 127.0.0.1 (its answers would come
        // from an address the joiner never sent to): there the host's second address is a port.
        hostEnds.push_back(
            std::make_unique<UdpEnd>(101, runningUnderWine() ? "127.0.0.1" : "127.0.0.3",
                                     [this](auto& b, auto& p) { server->receivePacket(b, p); }));
        server = std::make_unique<brindock::link::QuicServer>(
            identity, proofKey,
            [this](const QByteArray& bytes, const brindock::link::PathId& path) {
                hostEnd(path.label).send(bytes, path);
            },
            m_settings);
        QObject::connect(server.get(), &brindock::link::QuicServer::connectionReady,
                         [this](brindock::link::QuicConnection* c) {
                             ready.push_back(c);
                             recorders.push_back(std::make_unique<StreamRecorder>(c));
                         });
    }

    static brindock::link::QuicSettings testSettings()
    {
        brindock::link::QuicSettings settings;
        settings.handshakeTimeout = std::chrono::milliseconds(2000);
        return settings;
    }

    UdpEnd& hostEnd(quint32 label) { return *hostEnds.at(label - 100); }

    // A joiner with its first socket (label 1 + 10 * n); more sockets through addJoinerEnd.
    struct Joiner {
        std::vector<std::unique_ptr<UdpEnd>> ends;
        std::unique_ptr<brindock::link::QuicConnection> connection;
        std::unique_ptr<StreamRecorder> recorder;
        UdpEnd& end(quint32 label)
        {
            for (auto& e : ends)
                if (e->label() == label)
                    return *e;
            qFatal("no joiner socket %u", label);
        }
    };

    Joiner& addJoiner(const QByteArray& pin, const QByteArray& key)
    {
        auto joiner = std::make_unique<Joiner>();
        Joiner* raw = joiner.get();
        const quint32 label = 1 + 10 * static_cast<quint32>(joiners.size());
        addJoinerEnd(*raw, label);
        raw->connection = brindock::link::QuicConnection::connectTo(
            raw->ends.front()->pathTo(hostEnd(100)), pin, key,
            [raw](const QByteArray& bytes, const brindock::link::PathId& path) {
                raw->end(path.label).send(bytes, path);
            },
            m_settings);
        raw->recorder = std::make_unique<StreamRecorder>(raw->connection.get());
        joiners.push_back(std::move(joiner));
        return *raw;
    }
    Joiner& addJoiner() { return addJoiner(identity.fingerprint(), proofKey); }

    void addJoinerEnd(Joiner& joiner, quint32 label)
    {
        Joiner* raw = &joiner;
        joiner.ends.push_back(std::make_unique<UdpEnd>(label, "127.0.0.2", [raw](auto& b, auto& p) {
            if (raw->connection)
                raw->connection->receivePacket(b, p);
        }));
    }

    brindock::link::QuicSettings m_settings;
    brindock::link::HostIdentity identity;
    QByteArray proofKey;
    std::vector<std::unique_ptr<UdpEnd>> hostEnds;
    std::unique_ptr<brindock::link::QuicServer> server;
    std::vector<brindock::link::QuicConnection*> ready;
    std::vector<std::unique_ptr<StreamRecorder>> recorders;
    std::vector<std::unique_ptr<Joiner>> joiners;
};
