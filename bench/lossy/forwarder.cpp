// A lossy line between two network namespaces, for machines without netem: one TUN device in each
// namespace, and this process in between, which reads every IP packet from one device and writes it
// to the other after a delay with jitter, dropping some at random and, when asked, passing them
// through a bottleneck of a given rate with a drop-tail queue.
//
// Packets never overtake each other: each direction is one queue, and a packet is released no earlier
// than the one before it, whatever its own jitter drew. So jitter shows in full on sparse traffic (a
// game message every 100 ms) and shrinks towards the largest delay on back-to-back packets (a
// download), as on a real line whose queue keeps order.
//
//   lossy-forwarder --a NETNS:TUN --b NETNS:TUN [--delay MS[,MS]] [--jitter MS[,MS]]
//                   [--jitter-shape uniform|normal] [--loss P[,P]] [--rate MBIT[,MBIT]]
//                   [--queue-ms MS] [--seed N]
//
// NETNS is a network namespace file (/proc/PID/ns/net); each TUN device is made in its namespace and
// lives as long as this process. Two values are a to b, then b to a; one value is for both. Jitter
// is uniform within +-MS, or normal with MS as its standard deviation. The forwarder prints "ready"
// once both devices exist; the caller gives them addresses and brings them up. SIGUSR1 prints the
// counters, SIGTERM and SIGINT print them and end.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "lossy-forwarder: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

[[noreturn]] void usage(const std::string& problem)
{
    std::fprintf(
        stderr,
        "lossy-forwarder: %s\n"
        "usage: lossy-forwarder --a NETNS:TUN --b NETNS:TUN [--delay MS[,MS]] [--jitter MS[,MS]]\n"
        "                       [--jitter-shape uniform|normal] [--loss P[,P]] [--rate MBIT[,MBIT]]\n"
        "                       [--queue-ms MS] [--seed N]\n",
        problem.c_str());
    std::exit(2);
}

// Makes a TUN device named `name` in the network namespace of the file `netns` and returns its
// descriptor, non-blocking, with no packet information header.
int openTun(const std::string& netns, const std::string& name)
{
    const int nsFd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0)
        die("open " + netns);
    if (::setns(nsFd, CLONE_NEWNET) != 0)
        die("setns " + netns);
    ::close(nsFd);
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        die("open /dev/net/tun");
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (name.size() >= sizeof request.ifr_name)
        usage("device name too long: " + name);
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    if (::ioctl(fd, TUNSETIFF, &request) != 0)
        die("TUNSETIFF " + name);
    return fd;
}

struct Packet {
    Clock::time_point release;
    std::vector<unsigned char> bytes;
};

// One direction of the line: its settings, its queue and its counters.
struct Direction {
    const char* name = "";
    int from = -1;
    int to = -1;
    double delayMs = 0;
    double jitterMs = 0;
    double loss = 0;
    double rateMbit = 0; // 0: no bottleneck
    std::deque<Packet> queue;
    Clock::time_point lastRelease{};
    Clock::time_point bottleneckFree{}; // when the bottleneck has sent what it holds
    uint64_t received = 0, dropped = 0, overflowed = 0, sent = 0, writeFailed = 0;
    size_t deepest = 0;
};

struct Settings {
    bool normalJitter = false;
    double queueMs = 50;
};

// The most packets a direction holds: bounds memory whatever comes in (about 150 MiB at most).
constexpr size_t maxQueued = 100000;

Duration milliseconds(double ms)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms));
}

void admit(Direction& d, std::vector<unsigned char> bytes, Clock::time_point now, const Settings& settings,
           std::mt19937_64& random)
{
    ++d.received;
    if (std::uniform_real_distribution<double>(0, 1)(random) < d.loss) {
        ++d.dropped;
        return;
    }
    if (d.queue.size() >= maxQueued) {
        ++d.overflowed;
        return;
    }
    Clock::time_point leaves = now;
    if (d.rateMbit > 0) {
        const Clock::time_point start = std::max(now, d.bottleneckFree);
        if (start - now > milliseconds(settings.queueMs)) {
            ++d.overflowed; // the bottleneck's queue is full: drop tail
            return;
        }
        d.bottleneckFree = start + milliseconds(static_cast<double>(bytes.size()) * 8 / (d.rateMbit * 1000));
        leaves = d.bottleneckFree;
    }
    double jitter = 0;
    if (d.jitterMs > 0)
        jitter = settings.normalJitter
                     ? std::normal_distribution<double>(0, d.jitterMs)(random)
                     : std::uniform_real_distribution<double>(-d.jitterMs, d.jitterMs)(random);
    const Clock::time_point release =
        std::max(leaves + milliseconds(std::max(0.0, d.delayMs + jitter)), d.lastRelease);
    d.lastRelease = release;
    d.queue.push_back({release, std::move(bytes)});
    d.deepest = std::max(d.deepest, d.queue.size());
}

void releaseDue(Direction& d, Clock::time_point now)
{
    while (!d.queue.empty() && d.queue.front().release <= now) {
        const auto& bytes = d.queue.front().bytes;
        if (::write(d.to, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
            ++d.sent;
        else
            ++d.writeFailed;
        d.queue.pop_front();
    }
}

void readAvailable(Direction& d, const Settings& settings, std::mt19937_64& random)
{
    // A bounded batch, so that one busy direction does not hold up the other's releases.
    static unsigned char buffer[65536];
    for (int i = 0; i < 64; ++i) {
        const ssize_t got = ::read(d.from, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            die(std::string("read ") + d.name);
        }
        admit(d, std::vector<unsigned char>(buffer, buffer + got), Clock::now(), settings, random);
    }
}

void printCounters(const Direction& d)
{
    std::printf(
        "%s received=%llu dropped=%llu overflowed=%llu sent=%llu write-failed=%llu queued=%zu deepest=%zu\n",
        d.name, static_cast<unsigned long long>(d.received), static_cast<unsigned long long>(d.dropped),
        static_cast<unsigned long long>(d.overflowed), static_cast<unsigned long long>(d.sent),
        static_cast<unsigned long long>(d.writeFailed), d.queue.size(), d.deepest);
    std::fflush(stdout);
}

volatile std::sig_atomic_t countersAsked = 0;
volatile std::sig_atomic_t endAsked = 0;

void onSignal(int signal)
{
    if (signal == SIGUSR1)
        countersAsked = 1;
    else
        endAsked = 1;
}

// "A" or "A,B" into the two directions' values.
void parsePair(const std::string& text, double& ab, double& ba)
{
    try {
        const auto comma = text.find(',');
        ab = std::stod(text.substr(0, comma));
        ba = comma == std::string::npos ? ab : std::stod(text.substr(comma + 1));
    } catch (const std::exception&) {
        usage("not a number or a pair of numbers: " + text);
    }
    if (ab < 0 || ba < 0)
        usage("negative value: " + text);
}

} // namespace

int main(int argc, char** argv)
{
    Direction ab, ba;
    ab.name = "a-to-b";
    ba.name = "b-to-a";
    Settings settings;
    std::string a, b;
    uint64_t seed = std::random_device()();
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            usage("missing value for " + option);
        const std::string value = argv[i + 1];
        if (option == "--a")
            a = value;
        else if (option == "--b")
            b = value;
        else if (option == "--delay")
            parsePair(value, ab.delayMs, ba.delayMs);
        else if (option == "--jitter")
            parsePair(value, ab.jitterMs, ba.jitterMs);
        else if (option == "--loss")
            parsePair(value, ab.loss, ba.loss);
        else if (option == "--rate")
            parsePair(value, ab.rateMbit, ba.rateMbit);
        else if (option == "--queue-ms")
            settings.queueMs = std::stod(value);
        else if (option == "--jitter-shape" && (value == "uniform" || value == "normal"))
            settings.normalJitter = value == "normal";
        else if (option == "--seed")
            seed = std::stoull(value);
        else
            usage("unknown option or value: " + option + " " + value);
    }
    if (ab.loss > 1 || ba.loss > 1)
        usage("loss is a fraction between 0 and 1");
    const auto colonA = a.rfind(':'), colonB = b.rfind(':');
    if (colonA == std::string::npos || colonB == std::string::npos)
        usage("--a and --b are NETNS:TUN");
    const int tunA = openTun(a.substr(0, colonA), a.substr(colonA + 1));
    const int tunB = openTun(b.substr(0, colonB), b.substr(colonB + 1));
    ab.from = ba.to = tunA;
    ab.to = ba.from = tunB;

    // Wake-ups to the microsecond: the default timer slack of 50 us would add to every delay.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    for (const int s : {SIGUSR1, SIGTERM, SIGINT}) {
        sigaddset(&blocked, s);
        struct sigaction action {
        };
        action.sa_handler = onSignal;
        ::sigaction(s, &action, nullptr);
    }
    // Signals come only while waiting in ppoll, so no read or write is cut short by one.
    ::sigprocmask(SIG_BLOCK, &blocked, &waiting);
    std::mt19937_64 random(seed);
    std::printf("ready seed=%llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    pollfd fds[2] = {{tunA, POLLIN, 0}, {tunB, POLLIN, 0}};
    while (!endAsked) {
        const Clock::time_point now = Clock::now();
        releaseDue(ab, now);
        releaseDue(ba, now);
        timespec timeout{};
        timespec* wait = nullptr;
        Clock::time_point next = Clock::time_point::max();
        for (const Direction* d : {&ab, &ba})
            if (!d->queue.empty())
                next = std::min(next, d->queue.front().release);
        if (next != Clock::time_point::max()) {
            const auto ns =
                std::chrono::duration_cast<Duration>(std::max(next - Clock::now(), Duration(0))).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
            wait = &timeout;
        }
        const int ready = ::ppoll(fds, 2, wait, &waiting);
        if (ready < 0 && errno != EINTR)
            die("ppoll");
        if (countersAsked) {
            countersAsked = 0;
            printCounters(ab);
            printCounters(ba);
        }
        if (ready > 0) {
            if (fds[0].revents & POLLIN)
                readAvailable(ab, settings, random);
            if (fds[1].revents & POLLIN)
                readAvailable(ba, settings, random);
            if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP | POLLNVAL))
                die("a TUN device went away");
        }
    }
    printCounters(ab);
    printCounters(ba);
    return 0;
}
