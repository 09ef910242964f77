#pragma once

#include <QtGlobal>
#include <chrono>

namespace brindock::link
{

// The application protocol both ends name in the TLS handshake (ALPN); a peer that names another
// is refused.
inline constexpr char kLinkAlpn[] = "brindock/1";

// Application error codes in the link's CONNECTION_CLOSE and RESET_STREAM frames.
enum class LinkError : quint64 {
    Closed = 0,       // an orderly end
    StreamReset = 1,  // a game connection ended with a reset
    ProofRefused = 2, // the joiner's proof of the code is wrong
    ProofLate = 3,    // no proof in time
    Full = 4,         // the host takes no more joiners
};

// The most of one datagram that fits in the smallest packet a path must carry (1200 bytes, less the
// short header with the link's 16-byte connection IDs, the AEAD tag and the frame's own header).
inline constexpr int kMaxDatagramSize = 1100;

// Small packets that carry the game's bytes go out again a few milliseconds after the first
// (quic_redundancy.h): a game message is far smaller than a packet, and a loss that meets one copy
// seldom meets the others, so the message arrives within the round trip instead of after a resend (a
// round trip and a half at best). Two copies: at 3 % loss each way the answers' p99.9 (of 600) was
// 100 ms with one, 39 ms with two. The receiver drops a later copy by its packet number. Bounded:
// - only packets that carry a stream's bytes or a datagram, and at most maxPacketSize bytes: a bulk
//   transfer's full packets are never copied, nor acknowledgements and probes; two game messages
//   that go out in one packet are copied too (at 400 bytes they were not: at 3 % loss such a
//   packet lost waited for a resend, an answer in a thousand at about 86 ms);
// - only while the congestion window has room for the copy beside what is in flight: on a congested
//   path the window fills and the copies stop, so the link backs off as it would without them;
// - a byte budget, a token bucket of bytesPerSecond holding burstBytes at most.
struct RedundancySettings {
    // Copies of each packet beside the first (0: none), delay apart.
    int copies = 2;
    std::chrono::milliseconds delay{3};
    int maxPacketSize = 700;
    qint64 bytesPerSecond = 16 << 10;
    qint64 burstBytes = 4 << 10;
};

// The link's limits and timers. The defaults suit a game across the internet; tests shorten the
// timers.
struct QuicSettings {
    // A path that brings nothing for this long ends the connection. Longer than the sessions' wait
    // for a lost path (known within 1.5 s by the checks' keep-alives, then every pair tried for 10 s),
    // so that they, not this, end a link whose path is lost mid-game.
    std::chrono::milliseconds idleTimeout{15'000};
    // A ping after this much quiet keeps the NATs' bindings and tells a lost path from a quiet game.
    std::chrono::milliseconds keepAlive{2'000};
    // The handshake, and on the host the joiner's proof after it, must be done within this.
    std::chrono::milliseconds handshakeTimeout{5'000};
    // How long an acknowledgement may wait: a few milliseconds, so that a loss is seen and mended
    // in about a round trip.
    std::chrono::milliseconds maxAckDelay{5};
    // The round trip taken before the first is measured (the library's default is 333 ms): the
    // first probe timeout follows from it.
    std::chrono::milliseconds initialRtt{100};
    RedundancySettings redundancy;

    // Flow control: what a peer may send before this end reads it (per stream, and for the whole
    // connection); the library widens the windows up to the maxima for a fast path.
    quint64 streamWindow = 1 << 20;
    quint64 maxStreamWindow = 8 << 20;
    quint64 connectionWindow = 2 << 20;
    quint64 maxConnectionWindow = 12 << 20;
    // A stream whose bytes not yet acknowledged pass the high-water mark is not writable until
    // they fall below the low-water mark (streamWritable).
    qint64 sendHighWater = 4 << 20;
    qint64 sendLowWater = 1 << 20;

    // Streams open at once per connection (the game's connections through one joiner).
    int maxStreams = 16;
    // RFC 9221 datagrams: the largest frame taken, and how many wait to go out at most. A datagram
    // goes out whole in one packet, so the link takes at most kMaxDatagramSize bytes of one.
    int maxDatagramFrameSize = 1200;
    int maxQueuedDatagrams = 64;
    // The largest UDP payload the link sends once the path has shown that it carries it (the
    // library probes up from 1200); a relayed path's packets also carry the relay's header.
    int maxUdpPayloadSize = 1452;

    // The host: joiners at once, and handshakes not yet proven at once.
    int maxConnections = 11;
    int maxHalfOpen = 8;
};

} // namespace brindock::link
