#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>

// The game's LAN packets as the simulator needs them. Every packet: F7, id, 16-bit little-endian
// length of the whole packet, then its fields (little-endian numbers, zero-terminated strings).
namespace lanpeer::w3gs
{

enum PacketId : quint8 {
    SearchGame = 0x2F,
    GameInfo = 0x30,
    CreateGame = 0x31,
    RefreshGame = 0x32,
    CancelGame = 0x33,
};

// The four product bytes as they travel: "PX3W" (The Frozen Throne) or "3RAW" (Reign of Chaos).
// Accepts those texts, "tft"/"roc", or eight hex digits. Nothing for anything else.
std::optional<QByteArray> parseProduct(const QString& text);

// The packet id when data starts like a packet of the game whose length field matches; else nothing.
std::optional<quint8> packetId(const QByteArray& data);

quint32 readU32(const QByteArray& data, qsizetype offset);
quint16 readU16(const QByteArray& data, qsizetype offset);

// Frames a packet: header with the whole length, then the body.
QByteArray packet(quint8 id, const QByteArray& body);

QByteArray searchGame(const QByteArray& product, quint32 version, quint32 counter);

// Stored form of the settings text: groups of up to 7 bytes, each after a mask byte whose bit i+1
// marks an odd byte; even bytes are stored plus one, so the result holds no zero byte.
QByteArray encodeSettings(const QByteArray& raw);
QByteArray decodeSettings(const QByteArray& encoded);

struct GameInfoFields {
    QByteArray product;
    quint32 version = 26;
    quint32 hostCounter = 1;
    quint32 entryKey = 0;
    QByteArray name;     // UTF-8, without the terminating zero
    QByteArray settings; // raw (not yet encoded) settings
    quint32 slotsTotal = 12;
    quint32 gameFlags = 9;
    quint32 slotsUsed = 1;
    quint32 slotsAvailable = 11;
    quint32 secondsSinceCreation = 0;
    quint16 tcpPort = 6112;
};

// The raw settings of a game: map flags, a zero, map width and height, map checksum, map path and
// the host's name, each string zero-terminated, then one more zero.
QByteArray rawSettings(const QByteArray& mapPath, const QByteArray& hostName);

QByteArray gameInfo(const GameInfoFields& fields);

// The fields of a received game info, read from both ends as the game reads them; nothing when the
// datagram is too short to hold them.
std::optional<GameInfoFields> readGameInfo(const QByteArray& data);

} // namespace lanpeer::w3gs
