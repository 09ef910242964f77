/*
 * Builds and reads the game's packets as plain byte arrays, with no state kept between calls. When
 * writing, searchGame and gameInfo append their fields to a body in wire order and packet puts the
 * header in front. When reading, packetId checks the header and readGameInfo then takes the fields
 * by offset. Settings stay raw in GameInfoFields and are encoded or decoded only at the packet's
 * edge. A change to gameInfo's field order needs the same change in readGameInfo's offsets.
 */
#include "w3gs.h"

#include <QtEndian>

namespace lanpeer::w3gs
{

namespace
{

void appendU32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendU16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void appendString(QByteArray& out, const QByteArray& text)
{
    out.append(text);
    out.append('\0');
}

} // namespace

std::optional<QByteArray> parseProduct(const QString& text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("tft"))
        return QByteArray("PX3W");
    if (lower == QLatin1String("roc"))
        return QByteArray("3RAW");
    // Taken from text, not lower, so the letters keep the case they were given in.
    if (text.size() == 4 && text.toLatin1().size() == 4)
        return text.toLatin1();
    // fromHex skips characters that are not hex digits, so a bad digit shows up as fewer than four
    // bytes and is refused below.
    if (text.size() == 8) {
        const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
        if (bytes.size() == 4)
            return bytes;
    }
    return std::nullopt;
}

// No bounds check: the caller makes sure that offset + 4 lies within data.
quint32 readU32(const QByteArray& data, qsizetype offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

quint16 readU16(const QByteArray& data, qsizetype offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

std::optional<quint8> packetId(const QByteArray& data)
{
    // The size test comes first because the later tests read bytes 0 to 3. The length must match
    // exactly, so trailing bytes also fail.
    if (data.size() < 4 || quint8(data.at(0)) != 0xF7 || readU16(data, 2) != data.size())
        return std::nullopt;
    return quint8(data.at(1));
}

QByteArray packet(quint8 id, const QByteArray& body)
{
    QByteArray out;
    out.append(char(0xF7));
    out.append(char(id));
    // The length counts the four header bytes, so a body may hold at most 65531 bytes.
    appendU16(out, quint16(body.size() + 4));
    out.append(body);
    return out;
}

QByteArray searchGame(const QByteArray& product, quint32 version, quint32 counter)
{
    QByteArray body = product.left(4);
    appendU32(body, version);
    appendU32(body, counter);
    return packet(SearchGame, body);
}

QByteArray encodeSettings(const QByteArray& raw)
{
    QByteArray out;
    for (qsizetype start = 0; start < raw.size(); start += 7) {
        const QByteArray group = raw.mid(start, 7);
        // Bit 0 is set from the start, which keeps the mask itself from being zero. Raw 00 48 01
        // becomes 09 01 49 01: only the third byte is odd, adding 8 to the mask.
        quint8 mask = 1;
        QByteArray stored;
        for (qsizetype i = 0; i < group.size(); ++i) {
            const quint8 byte = quint8(group.at(i));
            if (byte % 2 == 0) {
                stored.append(char(byte + 1));
            } else {
                stored.append(char(byte));
                mask |= quint8(1u << (i + 1));
            }
        }
        out.append(char(mask));
        out.append(stored);
    }
    return out;
}

QByteArray decodeSettings(const QByteArray& encoded)
{
    QByteArray out;
    // The last group may be shorter than eight bytes; mid then returns just what is left.
    for (qsizetype start = 0; start < encoded.size(); start += 8) {
        const quint8 mask = quint8(encoded.at(start));
        const QByteArray group = encoded.mid(start + 1, 7);
        for (qsizetype i = 0; i < group.size(); ++i) {
            const quint8 byte = quint8(group.at(i));
            out.append(char((mask & (1u << (i + 1))) ? byte : quint8(byte - 1)));
        }
    }
    return out;
}

QByteArray rawSettings(const QByteArray& mapPath, const QByteArray& hostName)
{
    QByteArray raw;
    appendU32(raw, 0x00014802); // map flags: teams together, fixed teams, observers off
    raw.append('\0');
    appendU16(raw, 116);        // map width
    appendU16(raw, 116);        // map height
    appendU32(raw, 0x5A0E4C3B); // map checksum
    appendString(raw, mapPath);
    appendString(raw, hostName);
    raw.append('\0');
    return raw;
}

QByteArray gameInfo(const GameInfoFields& f)
{
    QByteArray body = f.product.left(4);
    appendU32(body, f.version);
    appendU32(body, f.hostCounter);
    appendU32(body, f.entryKey);
    appendString(body, f.name);
    // readGameInfo steps over this extra zero with nameEnd + 2.
    body.append('\0');
    // Raw settings contain zeros; encoding removes them, so the terminator marks the true end.
    appendString(body, encodeSettings(f.settings));
    appendU32(body, f.slotsTotal);
    appendU32(body, f.gameFlags);
    appendU32(body, f.slotsUsed);
    appendU32(body, f.slotsAvailable);
    appendU32(body, f.secondsSinceCreation);
    appendU16(body, f.tcpPort);
    return packet(GameInfo, body);
}

std::optional<GameInfoFields> readGameInfo(const QByteArray& data)
{
    const qsizetype n = data.size();
    // Header, four leading fields and the 22-byte tail: five 32-bit numbers and the port. This
    // minimum also keeps the name length below from going negative.
    if (n < 4 + 16 + 22)
        return std::nullopt;
    GameInfoFields f;
    f.product = data.mid(4, 4);
    f.version = readU32(data, 8);
    f.hostCounter = readU32(data, 12);
    f.entryKey = readU32(data, 16);
    const qsizetype nameEnd = data.indexOf('\0', 20);
    // A zero found inside the tail does not end the name, which is cut where the tail begins.
    f.name = data.mid(20, (nameEnd < 0 || nameEnd > n - 22 ? n - 22 : nameEnd) - 20);
    const qsizetype settingsStart = nameEnd < 0 ? n - 22 : nameEnd + 2;
    if (settingsStart < n - 22) {
        const qsizetype settingsEnd = data.indexOf('\0', settingsStart);
        // Settings without a terminator before the tail are left empty, while the other fields are
        // still read.
        if (settingsEnd >= 0 && settingsEnd <= n - 22)
            f.settings = decodeSettings(data.mid(settingsStart, settingsEnd - settingsStart));
    }
    // Counted back from the end, so the lengths of name and settings do not matter.
    f.slotsTotal = readU32(data, n - 22);
    f.gameFlags = readU32(data, n - 18);
    f.slotsUsed = readU32(data, n - 14);
    f.slotsAvailable = readU32(data, n - 10);
    f.secondsSinceCreation = readU32(data, n - 6);
    f.tcpPort = readU16(data, n - 2);
    return f;
}

} // namespace lanpeer::w3gs
