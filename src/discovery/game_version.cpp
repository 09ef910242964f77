/*
 * Puts the 16 captured bytes into words for the player. readGameVersion checks the header and the
 * product code, and GameVersion::text names the result; when the check fails,
 * describeCapturedSearch falls back to a hex dump, so it returns readable text for whatever was
 * captured.
 */
#include "discovery/game_version.h"

namespace brindock::discovery
{

QString GameVersion::text() const
{
    QString name = product;
    if (product == QLatin1String("W3XP"))
        name = QStringLiteral("The Frozen Throne");
    else if (product == QLatin1String("WAR3"))
        name = QStringLiteral("Reign of Chaos");
    // Patches are written with two digits: 1.07, 1.26.
    const QString patchText = patch < 100 ? QStringLiteral("1.%1").arg(patch, 2, 10, QLatin1Char('0'))
                                          : QStringLiteral("patch %1").arg(patch);
    return name + QLatin1Char(' ') + patchText;
}

std::optional<GameVersion> readGameVersion(const SearchPacket& search)
{
    if (search[0] != 0xF7 || search[1] != 0x2F || search[2] != kSearchLength || search[3] != 0)
        return std::nullopt;
    GameVersion version;
    // Walking from byte 7 down to 4 undoes the reversed order: the stored bytes "PX3W" come out as
    // "W3XP".
    for (int i = 7; i >= 4; --i) {
        const auto c = search[static_cast<size_t>(i)];
        // Only letters and digits are shown as they are; anything else would be no product code.
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return std::nullopt;
        version.product.append(QLatin1Char(static_cast<char>(c)));
    }
    // Widening to quint32 before the shift keeps a high top byte out of the sign bit of an int.
    // Bytes 1A 00 00 00 give 26.
    version.patch =
        quint32(search[8]) | quint32(search[9]) << 8 | quint32(search[10]) << 16 | quint32(search[11]) << 24;
    return version;
}

QString describeCapturedSearch(const SearchPacket& search)
{
    if (const auto version = readGameVersion(search))
        return version->text();
    const QByteArray bytes(reinterpret_cast<const char*>(search.data()), kSearchLength);
    return QStringLiteral("not a search game datagram: ") + QString::fromLatin1(bytes.toHex(' '));
}

} // namespace brindock::discovery
