/*
 * Builds and reads datagrams by fixed byte offsets, some counted from the start and some from the
 * end. The two builders copy a 16-byte pattern and overwrite one counter byte in the copy. The
 * readers compare the length first, because an offset outside the data is not allowed in
 * QByteArray::at.
 */
#include "discovery/datagrams.h"

#include <algorithm>

namespace brindock::discovery
{

namespace
{

quint8 byteAt(const QByteArray& data, qsizetype offset)
{
    // char may be signed: without the cast, 0xF0 could read as -16 instead of 240.
    return static_cast<quint8>(data.at(offset));
}

} // namespace

QByteArray buildProbe(int probeCount)
{
    static constexpr std::array<quint8, kProbeLength> kTemplate{
        0xF7, 0x32, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    QByteArray probe(reinterpret_cast<const char*>(kTemplate.data()), kProbeLength);
    probe[4] = static_cast<char>(static_cast<quint8>(probeCount));
    return probe;
}

QByteArray buildServerSearch(const SearchPacket& searchPacket, int scanCount)
{
    QByteArray search(reinterpret_cast<const char*>(searchPacket.data()), kSearchLength);
    search[12] = static_cast<char>(static_cast<quint8>(scanCount));
    return search;
}

std::optional<SearchPacket> acceptCapture(const QByteArray& received)
{
    if (received.size() != kSearchLength)
        return std::nullopt;
    SearchPacket packet{};
    std::copy(received.cbegin(), received.cend(), packet.begin());
    return packet;
}

QString readGameName(const QByteArray& announcement)
{
    if (announcement.size() <= kNameOffset)
        return {};
    // mid stops at the end of the data, so a short announcement gives a shorter window.
    const QByteArray window = announcement.mid(kNameOffset, kNameWindow);
    const qsizetype zero = window.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? window : window.left(zero));
}

std::optional<AnnouncementInfo> readAnnouncement(const QByteArray& announcement)
{
    const qsizetype n = announcement.size();
    if (n < kShortestReadAnnouncement)
        return std::nullopt;
    AnnouncementInfo info;
    info.maxSlots = byteAt(announcement, n - 22);
    // Both bytes are widened to int before the subtraction, so 2 and 5 give -3 and do not wrap.
    info.emptySlots = int(byteAt(announcement, n - 10)) - int(byteAt(announcement, n - 14));
    info.gameName = readGameName(announcement);
    return info;
}

} // namespace brindock::discovery
