#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

// The four datagrams of the discovery relay: the probe sent to the local game, the local game's own
// search that it sends back, the server search made from it, and the remote host's announcement.
// Pure functions over bytes; the handlers carry them through the sockets.
namespace brindock::discovery
{

using SearchPacket = std::array<quint8, 16>;

inline constexpr int kProbeLength = 16;
inline constexpr int kSearchLength = 16;
// Announcements this long or shorter are relayed but not read.
inline constexpr int kShortestReadAnnouncement = 51;
inline constexpr int kNameOffset = 20;
inline constexpr int kNameWindow = 30;

// F7 32 10 00 nn 00 00 00 01 00 00 00 02 00 00 00: a refresh-game datagram that makes the game answer
// with its search. Only the low byte of probeCount is written.
QByteArray buildProbe(int probeCount);

// A copy of the captured search with the scan counter's low byte in byte 12.
QByteArray buildServerSearch(const SearchPacket& searchPacket, int scanCount);

// The bytes to keep when the datagram qualifies as the local game's search: exactly 16 bytes long,
// whatever they hold.
std::optional<SearchPacket> acceptCapture(const QByteArray& received);

struct AnnouncementInfo {
    int maxSlots = 0;   // the byte at n-22, 0..255
    int emptySlots = 0; // byte at n-10 minus byte at n-14, -255..255
    QString gameName;   // UTF-8 bytes from offset 20 up to the first zero, at most 30 bytes

    QString maxSlotsText() const { return QString::number(maxSlots); }
    QString emptySlotsText() const { return QString::number(emptySlots); }

    friend bool operator==(const AnnouncementInfo&, const AnnouncementInfo&) = default;
};

// The fields shown for an announcement; nothing for one of 50 bytes or fewer.
std::optional<AnnouncementInfo> readAnnouncement(const QByteArray& announcement);

// The game name of an announcement: the bytes of the name window before the first zero byte, read as
// UTF-8; an invalid or cut-off sequence shows as U+FFFD.
QString readGameName(const QByteArray& announcement);

} // namespace brindock::discovery
