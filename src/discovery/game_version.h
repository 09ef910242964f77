#pragma once

#include "discovery/datagrams.h"

#include <QString>
#include <optional>

// Which game the local game's captured search speaks for: its product and patch, as the player
// knows them ("The Frozen Throne 1.26"). A host answers only searches for its own product and patch.
namespace brindock::discovery
{

struct GameVersion {
    QString product; // "W3XP", "WAR3": the four-letter code as it reads, not as it is stored
    quint32 patch = 0;

    // "The Frozen Throne 1.26"; a product this program does not know shows as its code.
    QString text() const;
};

// The product (bytes 4-7, stored reversed) and patch (bytes 8-11, little-endian) of a search game
// datagram; nothing when the bytes are not one (F7 2F, 16 bytes long).
std::optional<GameVersion> readGameVersion(const SearchPacket& search);

// What the window and status say of the captured search: its version, or that it is no search.
QString describeCapturedSearch(const SearchPacket& search);

} // namespace brindock::discovery
