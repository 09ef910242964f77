#pragma once

#include <QByteArray>
#include <optional>

namespace brindock::link
{

// The bounds of a meeting message: what the codec writes, and what travels sealed (a random nonce
// before it, the authentication tag after it). Anything longer is dropped unopened.
inline constexpr int kSealNonceBytes = 24;
inline constexpr int kSealTagBytes = 16;
inline constexpr int kMaxSealedBytes = 1200;
inline constexpr int kMaxMessageBytes = kMaxSealedBytes - kSealNonceBytes - kSealTagBytes;

// libsodium's XChaCha20-Poly1305 (IETF) with a random 24-byte nonce, the topic as associated data so
// that a message taken to another topic does not open. Gives the nonce, then the ciphertext and
// its tag. The key is 32 bytes (CodeKeys::sealKey); a message longer than kMaxMessageBytes or a key
// of another size gives nothing.
std::optional<QByteArray> sealMessage(const QByteArray& key, const QByteArray& topic,
                                      const QByteArray& message);

// The message, when the sealed bytes are whole, within the bound, sealed with this key and meant
// for this topic; nothing for anything else (tampered, cut short, too long, another key or topic).
std::optional<QByteArray> openMessage(const QByteArray& key, const QByteArray& topic,
                                      const QByteArray& sealed);

} // namespace brindock::link
