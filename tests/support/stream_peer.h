#pragma once

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>
#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// One end of a TCP connection driven by a test on a bare socket handle, so that it can do what Qt's
// sockets cannot: end only its sending side and go on reading, go on sending after the other side
// ended, reset the connection, and tell the other side's orderly end from its reset. It sends a
// reproducible stream and keeps the SHA-256 of what it sent and of what it got. It runs on the loop
// (a 1 ms timer), on Linux and on Windows.
class StreamPeer
{
public:
    enum class End { Open, HalfClose, Close, Reset };
    enum class Seen { Open, End, Reset, Failed };

    explicit StreamPeer(qintptr handle) : m_handle(handle)
    {
#ifdef Q_OS_WIN
        u_long nonBlocking = 1;
        ::ioctlsocket(socketOf(), FIONBIO, &nonBlocking);
#else
        ::fcntl(static_cast<int>(m_handle), F_SETFL,
                ::fcntl(static_cast<int>(m_handle), F_GETFL) | O_NONBLOCK);
#endif
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { pump(); });
        m_timer.start();
    }
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;
    ~StreamPeer()
    {
        closeHandle();
    }

    // A connection to address:port, made at once (the listener is on this machine).
    static qintptr connectTo(const char* address, quint16 port)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
#ifdef Q_OS_WIN
        const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::closesocket(s);
            return -1;
        }
        return static_cast<qintptr>(s);
#else
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(s);
            return -1;
        }
        return s;
#endif
    }

    // Sends bytes of the stream of seed (after what it sent before), then ends as told.
    void send(qint64 bytes, quint32 seed, End then = End::Open)
    {
        m_toSend += bytes;
        m_seed = seed;
        m_then = then;
    }
    // Ends now as told (with nothing left to send).
    void end(End how)
    {
        m_then = how;
        finishSending();
    }
    // A peer that stops reading makes the relay's queue towards it fill.
    void setReading(bool on)
    {
        m_reading = on;
    }

    qint64 sent() const
    {
        return m_sent;
    }
    qint64 received() const
    {
        return m_received;
    }
    // Everything given to send is out (and the end made, when one was asked for).
    bool sendingDone() const
    {
        return m_sent == m_toSend && (m_then == End::Open || m_finished);
    }
    Seen seen() const
    {
        return m_seen;
    }
    QByteArray sentHash() const
    {
        return m_sentHash.result().toHex();
    }
    QByteArray receivedHash() const
    {
        return m_receivedHash.result().toHex();
    }

    // The SHA-256 of bytes of the stream of seed, as this peer sends it.
    static QByteArray streamHash(qint64 bytes, quint32 seed)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        quint32 state = seed;
        QByteArray chunk;
        for (qint64 done = 0; done < bytes; done += chunk.size()) {
            chunk = next(state, std::min<qint64>(kChunk, bytes - done));
            hash.addData(chunk);
        }
        return hash.result().toHex();
    }

    // Runs the loop until done() holds, or ms pass.
    static bool waitFor(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms)
                return false;
            QTest::qWait(2);
        }
        return true;
    }

private:
    static constexpr qint64 kChunk = 256 << 10;

    static QByteArray next(quint32& state, qint64 size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i) {
            state = state * 1664525u + 1013904223u;
            bytes[i] = static_cast<char>(state >> 24);
        }
        return bytes;
    }

#ifdef Q_OS_WIN
    SOCKET socketOf() const
    {
        return static_cast<SOCKET>(m_handle);
    }
    SOCKET nativeHandle() const
    {
        return socketOf();
    }
    static int lastError()
    {
        return ::WSAGetLastError();
    }
    static bool wouldBlock(int error)
    {
        return error == WSAEWOULDBLOCK;
    }
    static bool isReset(int error)
    {
        return error == WSAECONNRESET || error == WSAECONNABORTED;
    }
#else
    int nativeHandle() const
    {
        return static_cast<int>(m_handle);
    }
    static int lastError()
    {
        return errno;
    }
    static bool wouldBlock(int error)
    {
        return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
    }
    static bool isReset(int error)
    {
        return error == ECONNRESET || error == EPIPE;
    }
#endif

    // Wine tells a reset only once, to the event that reported it, and then reads an end of stream;
    // a reset connection has no peer any more, one ended in order still has (while this side has
    // not ended its sending too).
    bool endWasReset() const
    {
#ifdef Q_OS_WIN
        sockaddr_storage peer{};
        int length = sizeof peer;
        return ::getpeername(socketOf(), reinterpret_cast<sockaddr*>(&peer), &length) != 0 &&
               ::WSAGetLastError() == WSAENOTCONN;
#else
        return false;
#endif
    }

    long long sysSend(const char* data, qint64 length)
    {
#ifdef Q_OS_WIN
        return ::send(socketOf(), data, static_cast<int>(length), 0);
#else
        return ::send(static_cast<int>(m_handle), data, static_cast<size_t>(length), MSG_NOSIGNAL);
#endif
    }
    long long sysRecv(char* into, qint64 capacity)
    {
#ifdef Q_OS_WIN
        return ::recv(socketOf(), into, static_cast<int>(capacity), 0);
#else
        return ::recv(static_cast<int>(m_handle), into, static_cast<size_t>(capacity), 0);
#endif
    }

    void closeHandle()
    {
        closeRaw(std::exchange(m_handle, -1));
    }

public:
    static void closeRaw(qintptr handle)
    {
        if (handle < 0)
            return;
#ifdef Q_OS_WIN
        ::closesocket(static_cast<SOCKET>(handle));
#else
        ::close(static_cast<int>(handle));
#endif
    }

private:
    void pump()
    {
        if (m_handle < 0)
            return;
        // Sending: a chunk at a time until the system takes no more.
        for (int round = 0; round < 64 && !m_finished; ++round) {
            if (m_pending.size() == m_pendingAt) {
                if (m_queuedTotal >= m_toSend) {
                    if (m_then != End::Open)
                        finishSending();
                    break;
                }
                m_pending = next(m_seed, std::min<qint64>(kChunk, m_toSend - m_queuedTotal));
                m_queuedTotal += m_pending.size();
                m_pendingAt = 0;
            }
            const long long put =
                sysSend(m_pending.constData() + m_pendingAt, m_pending.size() - m_pendingAt);
            if (put < 0) {
                const int error = lastError();
                if (!wouldBlock(error))
                    m_seen = isReset(error) ? Seen::Reset : Seen::Failed;
                break;
            }
            m_sentHash.addData(QByteArrayView(m_pending.constData() + m_pendingAt, put));
            m_pendingAt += put;
            m_sent += put;
        }
        if (m_handle < 0)
            return;
        // Reading: what waits, until the end of the stream or a reset.
        std::vector<char> buffer(1 << 20);
        for (int round = 0; round < 16 && m_reading && m_seen == Seen::Open; ++round) {
            const long long got = sysRecv(buffer.data(), static_cast<qint64>(buffer.size()));
            if (got > 0) {
                m_receivedHash.addData(QByteArrayView(buffer.data(), got));
                m_received += got;
                continue;
            }
            if (got == 0) {
                m_seen = !m_finished && endWasReset() ? Seen::Reset : Seen::End;
                break;
            }
            const int error = lastError();
            if (!wouldBlock(error))
                m_seen = isReset(error) ? Seen::Reset : Seen::Failed;
            break;
        }
    }

    void finishSending()
    {
        if (m_finished || m_handle < 0)
            return;
        m_finished = true;
        switch (m_then) {
        case End::Open:
            break;
        case End::HalfClose:
#ifdef Q_OS_WIN
            ::shutdown(socketOf(), SD_SEND);
#else
            ::shutdown(static_cast<int>(m_handle), SHUT_WR);
#endif
            break;
        case End::Close:
            closeHandle();
            break;
        case End::Reset: {
            const linger hard{1, 0};
            ::setsockopt(nativeHandle(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
                         sizeof hard);
            closeHandle();
            break;
        }
        }
    }

    qintptr m_handle;
    QTimer m_timer;
    qint64 m_toSend = 0;
    qint64 m_queuedTotal = 0;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    quint32 m_seed = 1;
    End m_then = End::Open;
    bool m_finished = false;
    bool m_reading = true;
    Seen m_seen = Seen::Open;
    QByteArray m_pending;
    qint64 m_pendingAt = 0;
    QCryptographicHash m_sentHash{QCryptographicHash::Sha256};
    QCryptographicHash m_receivedHash{QCryptographicHash::Sha256};
};

// A listener that hands each accepted connection over as a bare handle.
class StreamPeerListener : public QTcpServer
{
public:
    std::vector<qintptr> accepted;
    ~StreamPeerListener() override
    {
        for (size_t i = m_next; i < accepted.size(); ++i)
            StreamPeer::closeRaw(accepted[i]);
    }
    // The next accepted handle not taken yet, waiting up to ms for it; -1 when none came.
    qintptr take(int ms = 10000)
    {
        if (!StreamPeer::waitFor([this] { return m_next < accepted.size(); }, ms))
            return -1;
        return accepted[m_next++];
    }

protected:
    void incomingConnection(qintptr handle) override { accepted.push_back(handle); }

private:
    size_t m_next = 0;
};
