// The link's UDP socket on Linux: its own descriptor, read and written in batches on the loop's
// notifiers.
#include "base/dispatch.h"
#include "link/datagram_socket.h"

#include <QAbstractEventDispatcher>
#include <QNetworkInterface>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace brindock::link
{

namespace
{

// Datagrams a receive call asks for, each buffer large enough for the largest UDP datagram, or for
// the run of datagrams that GRO hands over as one.
constexpr int kReceiveBatch = 16;
constexpr size_t kReceiveBuffer = 65536;
// Receive calls in one turn of the loop before the loop's other work gets its turn.
constexpr int kReceiveRounds = 16;
// Messages a send call gives, and what one GSO message may hold.
constexpr int kSendBatch = 64;
constexpr int kSegmentsPerSend = 64;
constexpr size_t kBytesPerSend = 65000;
// Waiting datagrams that make the socket send at once rather than at the end of the turn.
constexpr size_t kSendNow = 256;

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;

    bool operator==(const Address& other) const
    {
        return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
    }
};

// The address a socket of the family sends to, or false: IPv6 from an IPv4 socket. An IPv4 address
// goes as ::ffff:a.b.c.d from an IPv6 socket.
bool toAddress(const QHostAddress& host, quint16 port, int family, Address& out)
{
    out = {};
    bool isV4 = false;
    const quint32 v4 = host.toIPv4Address(&isV4);
    if (family == AF_INET) {
        if (!isV4)
            return false;
        auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(v4);
        out.length = sizeof(sockaddr_in);
        return true;
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    if (isV4) {
        in6->sin6_addr.s6_addr[10] = 0xff;
        in6->sin6_addr.s6_addr[11] = 0xff;
        const quint32 big = htonl(v4);
        std::memcpy(&in6->sin6_addr.s6_addr[12], &big, 4);
    } else if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        std::memcpy(in6->sin6_addr.s6_addr, bytes.c, 16);
        const QString scope = host.scopeId();
        if (!scope.isEmpty()) {
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            in6->sin6_scope_id = numeric ? index : if_nametoindex(scope.toLocal8Bit().constData());
        }
    } else {
        return false;
    }
    out.length = sizeof(sockaddr_in6);
    return true;
}

// The sender of a datagram, IPv4 as IPv4 whichever family the socket is.
DatagramSocket::Endpoint fromAddress(const sockaddr_storage& storage)
{
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        return {QHostAddress(ntohl(in->sin_addr.s_addr)), ntohs(in->sin_port)};
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        quint32 big = 0;
        std::memcpy(&big, &in6->sin6_addr.s6_addr[12], 4);
        return {QHostAddress(ntohl(big)), ntohs(in6->sin6_port)};
    }
    QHostAddress address(in6->sin6_addr.s6_addr);
    if (in6->sin6_scope_id != 0)
        address.setScopeId(QNetworkInterface::interfaceNameFromIndex(static_cast<int>(in6->sin6_scope_id)));
    return {address, ntohs(in6->sin6_port)};
}

} // namespace

struct DatagramSocket::Native {
    struct Pending {
        QByteArray bytes;
        Address to;
    };

    DatagramSocket* owner;
    Receiver receiver;
    int fd = -1;
    int family = AF_UNSPEC;
    quint16 port = 0;
    QString error;
    bool gso = true;
    bool ending = false; // refused() is not told from the destructor
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    QTimer endOfTurn;
    QMetaObject::Connection beforeWait;
    std::deque<Pending> queue;
    std::vector<char> buffers;
    Counters counters;

    Native(DatagramSocket* o, Receiver r) : owner(o), receiver(std::move(r))
    {
        endOfTurn.setSingleShot(true);
        endOfTurn.setInterval(0);
        brindock::bind(&endOfTurn, &QTimer::timeout, owner, [this] { flush(); });
        // The turn ends where the loop is about to wait: what waits goes then, without a turn of its
        // own for the zero timer (a poll of every descriptor, for each packet a game's message
        // sends). The timer stays for a loop that does not wait between turns.
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            beforeWait = brindock::bind(dispatcher, &QAbstractEventDispatcher::aboutToBlock, owner, [this] {
                if (!queue.empty() && writable && !writable->isEnabled())
                    flush();
            });
    }

    ~Native()
    {
        QObject::disconnect(beforeWait);
        if (fd < 0)
            return;
        // What waits still goes if the system takes it now: a connection's last words (its close)
        // are often sent just before its socket goes.
        ending = true;
        if (!writable->isEnabled())
            flush();
        readable.reset();
        writable.reset();
        ::close(fd);
    }

    bool open(int domain, quint16 wanted)
    {
        const int s = ::socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        int rv = -1;
        if (domain == AF_INET6) {
            const int dual = 0;
            ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &dual, sizeof dual);
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons(wanted);
            any.sin6_addr = in6addr_any;
            rv = ::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any);
        } else {
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(wanted);
            any.sin_addr.s_addr = htonl(INADDR_ANY);
            rv = ::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any);
        }
        if (rv != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(s);
            return false;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
        port = fromAddress(bound).port;
        fd = s;
        family = domain;
        return true;
    }

    void start()
    {
        // GRO where the kernel has it: a run of datagrams from one sender comes as one buffer.
        const int on = 1;
        ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on);
        buffers.resize(kReceiveBatch * kReceiveBuffer);
        readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        writable->setEnabled(false);
        brindock::bind(readable.get(), &QSocketNotifier::activated, owner, [this] { receive(); });
        brindock::bind(writable.get(), &QSocketNotifier::activated, owner, [this] {
            writable->setEnabled(false);
            flush();
        });
    }

    bool connectTo(const Endpoint& to)
    {
        Address address;
        if (fd < 0 || !toAddress(to.address, to.port, family, address)) {
            error = QStringLiteral("the address %1 cannot be reached from this socket")
                        .arg(to.address.toString());
            return false;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }

    void tellRefused()
    {
        if (!ending)
            emit owner->refused();
    }

    bool send(const QByteArray& bytes, const Endpoint& to)
    {
        Pending pending{bytes, {}};
        if (fd < 0 || !toAddress(to.address, to.port, family, pending.to)) {
            ++counters.sendFailed;
            return false;
        }
        if (queue.size() >= static_cast<size_t>(kMaxQueued)) {
            ++counters.queueFull;
            return false;
        }
        queue.push_back(std::move(pending));
        if (writable->isEnabled())
            return true; // sent once the system has room
        if (queue.size() >= kSendNow)
            flush();
        else if (!endOfTurn.isActive())
            endOfTurn.start();
        return true;
    }

    void flush()
    {
        endOfTurn.stop();
        std::array<mmsghdr, kSendBatch> messages;
        std::array<int, kSendBatch> segmentsOf;
        std::array<std::array<char, CMSG_SPACE(sizeof(quint16))>, kSendBatch> controls;
        std::vector<iovec> pieces;
        while (fd >= 0 && !queue.empty()) {
            // Runs of datagrams to one address, all of one size but a shorter last, as one message
            // each (GSO); every datagram a message of its own where GSO is off.
            const size_t limit = std::min<size_t>(queue.size(), kSendBatch * kSegmentsPerSend);
            pieces.resize(limit);
            int count = 0;
            size_t at = 0;
            while (count < kSendBatch && at < limit) {
                const Pending& first = queue[at];
                const auto size = static_cast<size_t>(first.bytes.size());
                iovec* start = &pieces[at];
                int segments = 0;
                size_t bytes = 0;
                for (;;) {
                    const QByteArray& next = queue[at].bytes;
                    pieces[at] = {const_cast<char*>(next.constData()), static_cast<size_t>(next.size())};
                    bytes += static_cast<size_t>(next.size());
                    ++segments;
                    ++at;
                    if (static_cast<size_t>(next.size()) < size || !gso || size == 0 || at == limit ||
                        segments == kSegmentsPerSend || !(queue[at].to == first.to) ||
                        static_cast<size_t>(queue[at].bytes.size()) > size ||
                        bytes + static_cast<size_t>(queue[at].bytes.size()) > kBytesPerSend)
                        break;
                }
                mmsghdr& message = messages[count];
                message = {};
                message.msg_hdr.msg_name = const_cast<sockaddr_storage*>(&first.to.storage);
                message.msg_hdr.msg_namelen = first.to.length;
                message.msg_hdr.msg_iov = start;
                message.msg_hdr.msg_iovlen = static_cast<size_t>(segments);
                if (segments > 1) {
                    message.msg_hdr.msg_control = controls[count].data();
                    message.msg_hdr.msg_controllen = controls[count].size();
                    cmsghdr* header = CMSG_FIRSTHDR(&message.msg_hdr);
                    header->cmsg_level = SOL_UDP;
                    header->cmsg_type = UDP_SEGMENT;
                    header->cmsg_len = CMSG_LEN(sizeof(quint16));
                    const auto segmentSize = static_cast<quint16>(size);
                    std::memcpy(CMSG_DATA(header), &segmentSize, sizeof segmentSize);
                }
                segmentsOf[count] = segments;
                ++count;
            }
            const int sent = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
            if (sent > 0) {
                ++counters.sendCalls;
                counters.sendMessages += static_cast<quint64>(sent);
                for (int i = 0; i < sent; ++i) {
                    counters.sent += static_cast<quint64>(segmentsOf[i]);
                    queue.erase(queue.begin(), queue.begin() + segmentsOf[i]);
                }
                continue;
            }
            const int failure = errno;
            if (failure == EINTR)
                continue;
            if (failure == EAGAIN || failure == EWOULDBLOCK) {
                // Kept, in order, until the system has room.
                ++counters.waitedWritable;
                writable->setEnabled(true);
                return;
            }
            if (segmentsOf[0] > 1 && (failure == EIO || failure == EINVAL || failure == EOPNOTSUPP)) {
                // The path's device cannot segment (a tunnel without checksum offload): one datagram
                // a message from now on.
                gso = false;
                continue;
            }
            // No route, too big, refused by a firewall: these datagrams are lost, as on a line.
            counters.sendFailed += static_cast<quint64>(segmentsOf[0]);
            queue.erase(queue.begin(), queue.begin() + segmentsOf[0]);
            // A connected socket's "port unreachable" comes back on the next call, this one.
            if (failure == ECONNREFUSED) {
                const QPointer<DatagramSocket> alive(owner);
                tellRefused();
                if (!alive)
                    return;
            }
        }
    }

    void receive()
    {
        const QPointer<DatagramSocket> alive(owner);
        std::array<mmsghdr, kReceiveBatch> messages;
        std::array<iovec, kReceiveBatch> pieces;
        std::array<sockaddr_storage, kReceiveBatch> senders;
        std::array<std::array<char, CMSG_SPACE(sizeof(int))>, kReceiveBatch> controls;
        for (int round = 0; round < kReceiveRounds; ++round) {
            for (int i = 0; i < kReceiveBatch; ++i) {
                pieces[i] = {buffers.data() + static_cast<size_t>(i) * kReceiveBuffer, kReceiveBuffer};
                messages[i] = {};
                messages[i].msg_hdr.msg_name = &senders[i];
                messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
                messages[i].msg_hdr.msg_iov = &pieces[i];
                messages[i].msg_hdr.msg_iovlen = 1;
                messages[i].msg_hdr.msg_control = controls[i].data();
                messages[i].msg_hdr.msg_controllen = controls[i].size();
            }
            const int count = ::recvmmsg(fd, messages.data(), kReceiveBatch, MSG_DONTWAIT, nullptr);
            if (count <= 0) {
                if (count < 0 && errno == EINTR)
                    continue;
                // A connected socket's "port unreachable", taken by this call.
                if (count < 0 && errno == ECONNREFUSED)
                    tellRefused();
                return; // nothing more now (or an error the next notification meets again)
            }
            ++counters.receiveCalls;
            for (int i = 0; i < count; ++i) {
                const msghdr& header = messages[i].msg_hdr;
                if (header.msg_flags & MSG_TRUNC) {
                    ++counters.truncated;
                    continue;
                }
                const size_t length = messages[i].msg_len;
                size_t segment = length;
                for (cmsghdr* c = CMSG_FIRSTHDR(&messages[i].msg_hdr); c;
                     c = CMSG_NXTHDR(&messages[i].msg_hdr, c)) {
                    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
                        int size = 0;
                        std::memcpy(&size, CMSG_DATA(c), sizeof size);
                        if (size > 0)
                            segment = static_cast<size_t>(size);
                    }
                }
                const Endpoint from = fromAddress(senders[i]);
                const char* base = static_cast<const char*>(pieces[i].iov_base);
                for (size_t offset = 0; offset < length; offset += segment) {
                    const size_t size = std::min(segment, length - offset);
                    ++counters.received;
                    receiver(QByteArray::fromRawData(base + offset, static_cast<qsizetype>(size)), from);
                    if (!alive || fd < 0)
                        return;
                }
            }
            if (count < kReceiveBatch)
                return;
        }
    }
};

DatagramSocket::DatagramSocket(Receiver receiver, QObject* parent)
    : QObject(parent), m_native(std::make_unique<Native>(this, std::move(receiver)))
{
}

DatagramSocket::~DatagramSocket() = default;

bool DatagramSocket::bind(quint16 port)
{
    if (m_native->fd >= 0)
        return false;
    // Both families on one socket; a system without IPv6 still has IPv4.
    if (!m_native->open(AF_INET6, port) && !m_native->open(AF_INET, port))
        return false;
    m_native->start();
    return true;
}

quint16 DatagramSocket::port() const
{
    return m_native->port;
}

QString DatagramSocket::error() const
{
    return m_native->error;
}

bool DatagramSocket::connectTo(const Endpoint& to)
{
    return m_native->connectTo(to);
}

bool DatagramSocket::send(const QByteArray& datagram, const Endpoint& to)
{
    return m_native->send(datagram, to);
}

void DatagramSocket::flush()
{
    m_native->flush();
}

const DatagramSocket::Counters& DatagramSocket::counters() const
{
    return m_native->counters;
}

} // namespace brindock::link
