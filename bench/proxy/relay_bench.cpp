// Load for a TCP relay: a server that stands for the remote host, and clients that measure round
// trips, bulk throughput each way and a timed download through whatever relay sits between them.
// Plain POSIX sockets and threads, so that the tool itself costs as little as possible.
//
// A server connection may carry any number of sessions one after another. A session starts with a 9-byte
// header: a letter and a 64-bit count (little-endian):
//   'E' n  echo the next n bytes back as they come
//   'U' n  take n bytes, then answer one byte
//   'D' n  send n bytes
//   'G' 0  a game: the client sends a message every 100 ms and the server answers each, and sends
//          one of its own every 100 ms, until the client's end message (see runGame)
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "relay-bench: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

sockaddr_in parseAddress(const std::string& text)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "relay-bench: not ADDRESS:PORT: %s\n", text.c_str());
        std::exit(2);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(text.substr(colon + 1))));
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "relay-bench: not an address: %s\n", text.c_str());
        std::exit(2);
    }
    return address;
}

// Every connection sends at once (TCP_NODELAY); with RELAY_BENCH_CONGESTION set, with that congestion
// control (the machine's default may not be what players' machines have).
void tuneSocket(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (const char* congestion = std::getenv("RELAY_BENCH_CONGESTION"))
        if (setsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, congestion,
                       static_cast<socklen_t>(std::strlen(congestion))) != 0)
            die("TCP_CONGESTION");
}

bool readExactly(int fd, void* into, size_t size)
{
    auto* p = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::recv(fd, p, size, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const void* from, size_t size)
{
    const auto* p = static_cast<const char*>(from);
    while (size > 0) {
        const ssize_t put = ::send(fd, p, size, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// A game message: a kind, its whole length (32 to 200 bytes, as the game's are) and a number, then
// padding. 'Q' is the client's, answered by an 'A' with its number; 'H' is the server's own; 'X' ends.
constexpr size_t gameHeader = 7;

bool sendGameMessage(int fd, std::mutex& lock, char kind, uint32_t number, size_t length)
{
    unsigned char message[200] = {};
    message[0] = static_cast<unsigned char>(kind);
    const auto size = static_cast<uint16_t>(length);
    std::memcpy(message + 1, &size, 2);
    std::memcpy(message + 3, &number, 4);
    const std::lock_guard<std::mutex> guard(lock);
    return writeAll(fd, message, length);
}

bool readGameMessage(int fd, char& kind, uint32_t& number)
{
    unsigned char message[200];
    uint16_t size = 0;
    if (!readExactly(fd, message, gameHeader))
        return false;
    std::memcpy(&size, message + 1, 2);
    std::memcpy(&number, message + 3, 4);
    kind = static_cast<char>(message[0]);
    return size >= gameHeader && size <= sizeof message &&
           readExactly(fd, message + gameHeader, size - gameHeader);
}

size_t gameLength(std::mt19937& random)
{
    return std::uniform_int_distribution<size_t>(32, 200)(random);
}

// The server's side of a game: answers each message at once, and sends its own every 100 ms.
bool serveGame(int fd)
{
    std::mutex lock;
    std::atomic<bool> over{false};
    std::thread own([&] {
        std::mt19937 random(2);
        auto next = Clock::now();
        for (uint32_t n = 0; !over; ++n) {
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
            if (!over && !sendGameMessage(fd, lock, 'H', n, gameLength(random)))
                return;
        }
    });
    std::mt19937 random(3);
    bool ok = true;
    for (;;) {
        char kind = 0;
        uint32_t number = 0;
        if (!readGameMessage(fd, kind, number)) {
            ok = false;
            break;
        }
        if (kind == 'X')
            break;
        if (kind == 'Q' && !sendGameMessage(fd, lock, 'A', number, gameLength(random))) {
            ok = false;
            break;
        }
    }
    over = true;
    own.join();
    return ok && sendGameMessage(fd, lock, 'X', 0, gameHeader);
}

void serveConnection(int fd)
{
    tuneSocket(fd);
    std::vector<char> buffer(1 << 20, 'x');
    for (;;) {
        unsigned char header[9];
        if (!readExactly(fd, header, sizeof header))
            break;
        uint64_t n = 0;
        std::memcpy(&n, header + 1, 8);
        if (header[0] == 'E') {
            while (n > 0) {
                const ssize_t got = ::recv(fd, buffer.data(), std::min<uint64_t>(n, buffer.size()), 0);
                if (got <= 0 || !writeAll(fd, buffer.data(), static_cast<size_t>(got)))
                    goto end;
                n -= static_cast<uint64_t>(got);
            }
        } else if (header[0] == 'U') {
            while (n > 0) {
                const ssize_t got = ::recv(fd, buffer.data(), std::min<uint64_t>(n, buffer.size()), 0);
                if (got <= 0)
                    goto end;
                n -= static_cast<uint64_t>(got);
            }
            if (!writeAll(fd, "k", 1))
                break;
        } else if (header[0] == 'G') {
            if (!serveGame(fd))
                break;
        } else if (header[0] == 'D') {
            while (n > 0) {
                const size_t chunk = std::min<uint64_t>(n, buffer.size());
                if (!writeAll(fd, buffer.data(), chunk))
                    goto end;
                n -= chunk;
            }
        } else {
            break;
        }
    }
end:
    ::close(fd);
}

int runServer(const std::string& bind)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = parseAddress(bind);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        die("bind");
    if (::listen(listener, 64) != 0)
        die("listen");
    std::printf("ready %s\n", bind.c_str());
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            die("accept");
        }
        std::thread(serveConnection, fd).detach();
    }
}

// Connects, trying again for a while when refused (a relay may be putting its listener back).
int connectTo(const std::string& to)
{
    const sockaddr_in address = parseAddress(to);
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            tuneSocket(fd);
            return fd;
        }
        ::close(fd);
        if (errno != ECONNREFUSED || Clock::now() > giveUp)
            die("connect");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void sendHeader(int fd, char letter, uint64_t n)
{
    unsigned char header[9];
    header[0] = static_cast<unsigned char>(letter);
    std::memcpy(header + 1, &n, 8);
    if (!writeAll(fd, header, sizeof header))
        die("send header");
}

// Waits until the relay has dropped the connection, so the next session finds the relay idle.
void closeAndSettle(int fd)
{
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// One message out and its echo back, in microseconds.
double echoRoundTrip(int fd, const std::vector<char>& out, std::vector<char>& in)
{
    const auto start = Clock::now();
    if (!writeAll(fd, out.data(), out.size()) || !readExactly(fd, in.data(), in.size()))
        die("echo");
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index =
        std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

// Paced runs send on a fixed grid of the monotonic clock, shifted by phaseUs: runs that go at once
// with different phases never send at the same instant, so they do not queue behind each other at
// the server and each measures its own path.
int runRtt(const std::string& to, size_t size, int count, int paceMs, int phaseUs)
{
    const int fd = connectTo(to);
    sendHeader(fd, 'E', static_cast<uint64_t>(size) * static_cast<uint64_t>(count + 100));
    std::vector<char> out(size, 'p'), in(size);
    std::vector<double> rtts;
    rtts.reserve(static_cast<size_t>(count));
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(std::max(paceMs, 1)));
    auto next = Clock::time_point((Clock::now().time_since_epoch() / period + 1) * period) +
                std::chrono::microseconds(phaseUs);
    for (int i = 0; i < count + 100; ++i) {
        if (paceMs > 0) {
            std::this_thread::sleep_until(next);
            next += period;
        }
        const double us = echoRoundTrip(fd, out, in);
        if (i >= 100) // the first hundred warm the path up
            rtts.push_back(us);
    }
    closeAndSettle(fd);
    std::printf("rtt size=%zu count=%d pace-ms=%d median-us=%.1f p99-us=%.1f\n", size, count, paceMs,
                percentile(rtts, 0.5), percentile(rtts, 0.99));
    return 0;
}

// One message in flight on each of several paths, the paths taken in turn a block of messages at a
// time, so that each sees the machine as the others do: a relay measured alone a minute after
// another one meets other neighbours on a shared host, and that difference swamps the few
// microseconds being compared.
int runRttRotate(const std::vector<std::string>& paths, size_t size, int count, int block)
{
    struct Path {
        int fd;
        std::vector<double> rtts;
    };
    std::vector<Path> open;
    for (const std::string& to : paths) {
        open.push_back({connectTo(to), {}});
        sendHeader(open.back().fd, 'E', static_cast<uint64_t>(size) * static_cast<uint64_t>(count + 100));
        open.back().rtts.reserve(static_cast<size_t>(count));
    }
    std::vector<char> out(size, 'p'), in(size);
    for (Path& path : open) // the first hundred warm each path up
        for (int i = 0; i < 100; ++i)
            echoRoundTrip(path.fd, out, in);
    for (int done = 0; done < count; done += block) {
        const int n = std::min(block, count - done);
        for (Path& path : open)
            for (int i = 0; i < n; ++i)
                path.rtts.push_back(echoRoundTrip(path.fd, out, in));
    }
    for (size_t i = 0; i < open.size(); ++i) {
        closeAndSettle(open[i].fd);
        std::printf("rtt path=%s size=%zu count=%d block=%d median-us=%.1f p99-us=%.1f\n", paths[i].c_str(),
                    size, count, block, percentile(open[i].rtts, 0.5), percentile(open[i].rtts, 0.99));
    }
    return 0;
}

// The client's side of a game for `seconds`: a message every 100 ms (the first at phaseMs past a
// whole 100 ms of the monotonic clock, so that games run at once do not send at the same instant), each
// answer timed from its message's send. Answers later than lateMs count as late; an answer that never
// comes within 10 s of the last message counts as late too. The first second's messages only warm the
// path up (a relay connects to the host as the game connects to it) and are not counted.
int runGame(const std::string& to, double seconds, double lateMs, int phaseMs)
{
    const int fd = connectTo(to);
    sendHeader(fd, 'G', 0);
    constexpr uint32_t warmUp = 10;
    const auto count = static_cast<uint32_t>(seconds * 10);
    std::vector<std::atomic<int64_t>> sent(count + warmUp);
    std::vector<double> answers;
    answers.reserve(count);
    std::mutex lock, answersLock;
    uint64_t hostMessages = 0;
    bool ended = false;
    std::thread reader([&] {
        for (;;) {
            char kind = 0;
            uint32_t number = 0;
            if (!readGameMessage(fd, kind, number))
                return;
            const int64_t now = Clock::now().time_since_epoch().count();
            if (kind == 'A' && number >= warmUp && number < count + warmUp) {
                const std::lock_guard<std::mutex> guard(answersLock);
                answers.push_back(static_cast<double>(now - sent[number].load()) / 1e6);
            } else if (kind == 'H') {
                ++hostMessages;
            } else if (kind == 'X') {
                ended = true;
                return;
            }
        }
    });
    std::mt19937 random(1);
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100));
    auto next = Clock::time_point((Clock::now().time_since_epoch() / period + 1) * period) +
                std::chrono::milliseconds(phaseMs);
    for (uint32_t n = 0; n < count + warmUp; ++n) {
        std::this_thread::sleep_until(next);
        next += period;
        sent[n] = Clock::now().time_since_epoch().count();
        if (!sendGameMessage(fd, lock, 'Q', n, gameLength(random)))
            die("game send");
    }
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            const std::lock_guard<std::mutex> guard(answersLock);
            if (answers.size() >= count)
                break;
        }
        if (Clock::now() > giveUp)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sendGameMessage(fd, lock, 'X', 0, gameHeader);
    reader.join();
    closeAndSettle(fd);
    if (!ended || answers.empty()) {
        std::fprintf(stderr, "relay-bench: the game ended early (%zu of %u answers)\n", answers.size(),
                     count);
        return 1;
    }
    const size_t missing = count - answers.size();
    const auto late = static_cast<size_t>(std::count_if(answers.begin(), answers.end(),
                                                        [&](double ms) { return ms > lateMs; })) +
                      missing;
    std::printf(
        "game messages=%u answers=%zu host-messages=%llu p50-ms=%.1f p99-ms=%.1f p999-ms=%.1f max-ms=%.1f "
        "late=%zu late-per-min=%.2f\n",
        count, answers.size(), static_cast<unsigned long long>(hostMessages), percentile(answers, 0.5),
        percentile(answers, 0.99), percentile(answers, 0.999), percentile(answers, 1.0), late,
        static_cast<double>(late) * 60 / seconds);
    return 0;
}

int runUpload(const std::string& to, uint64_t bytes)
{
    const int fd = connectTo(to);
    std::vector<char> buffer(1 << 20, 'u');
    const auto start = Clock::now();
    sendHeader(fd, 'U', bytes);
    for (uint64_t left = bytes; left > 0;) {
        const size_t chunk = std::min<uint64_t>(left, buffer.size());
        if (!writeAll(fd, buffer.data(), chunk))
            die("upload");
        left -= chunk;
    }
    char ack;
    if (!readExactly(fd, &ack, 1))
        die("upload ack");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    closeAndSettle(fd);
    std::printf("upload bytes=%llu seconds=%.4f mb-per-s=%.1f\n", static_cast<unsigned long long>(bytes),
                seconds, static_cast<double>(bytes) / seconds / 1e6);
    return 0;
}

int runDownload(const std::string& to, uint64_t bytes, int stallMs)
{
    const auto start = Clock::now();
    const int fd = connectTo(to);
    sendHeader(fd, 'D', bytes);
    if (stallMs > 0) {
        std::printf("stalled\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
    }
    std::vector<char> buffer(1 << 20);
    for (uint64_t left = bytes; left > 0;) {
        const ssize_t got = ::recv(fd, buffer.data(), std::min<uint64_t>(left, buffer.size()), 0);
        if (got <= 0)
            die("download");
        left -= static_cast<uint64_t>(got);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    closeAndSettle(fd);
    std::printf("download bytes=%llu seconds=%.4f mb-per-s=%.1f\n", static_cast<unsigned long long>(bytes),
                seconds, static_cast<double>(bytes) / seconds / 1e6);
    return 0;
}

uint64_t parseSize(const std::string& text)
{
    uint64_t n = std::stoull(text);
    switch (text.back()) {
    case 'K':
        return n << 10;
    case 'M':
        return n << 20;
    case 'G':
        return n << 30;
    default:
        return n;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 2 && a[0] == "server")
        return runServer(a[1]);
    if ((a.size() == 5 || a.size() == 6) && a[0] == "rtt")
        return runRtt(a[1], parseSize(a[2]), std::stoi(a[3]), std::stoi(a[4]),
                      a.size() == 6 ? std::stoi(a[5]) : 0);
    if (a.size() >= 5 && a[0] == "rtt-rotate")
        return runRttRotate({a.begin() + 4, a.end()}, parseSize(a[1]), std::stoi(a[2]), std::stoi(a[3]));
    if (a.size() == 5 && a[0] == "game")
        return runGame(a[1], std::stod(a[2]), std::stod(a[3]), std::stoi(a[4]));
    if (a.size() == 3 && a[0] == "upload")
        return runUpload(a[1], parseSize(a[2]));
    if (a.size() == 3 && a[0] == "download")
        return runDownload(a[1], parseSize(a[2]), 0);
    if (a.size() == 4 && a[0] == "stall")
        return runDownload(a[1], parseSize(a[2]), std::stoi(a[3]));
    std::fprintf(stderr, "usage: relay-bench server ADDR:PORT\n"
                         "       relay-bench rtt ADDR:PORT SIZE COUNT PACE-MS [PHASE-US]\n"
                         "       relay-bench rtt-rotate SIZE COUNT BLOCK ADDR:PORT...\n"
                         "       relay-bench game ADDR:PORT SECONDS LATE-MS PHASE-MS\n"
                         "       relay-bench upload ADDR:PORT SIZE\n"
                         "       relay-bench download ADDR:PORT SIZE\n"
                         "       relay-bench stall ADDR:PORT SIZE STALL-MS\n");
    return 2;
}
