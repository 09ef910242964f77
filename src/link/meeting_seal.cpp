/*
 * Seals a meeting message under a key and a topic, and opens it again, with libsodium. Both
 * functions share one layout, the nonce first and then the ciphertext with its tag, so openMessage
 * reads what sealMessage writes. Each checks the sizes first and calls ensureSodium before it uses
 * the library.
 */
#include "link/meeting_seal.h"

#include "link/sodium_ready.h"

#include <sodium.h>

namespace brindock::link
{

// The header gives plain numbers, so its users need no sodium.h; these checks stop the build if
// the library's sizes differ.
static_assert(kSealNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kSealTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

namespace
{

const unsigned char* bytesOf(const QByteArray& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.constData());
}

} // namespace

std::optional<QByteArray> sealMessage(const QByteArray& key, const QByteArray& topic,
                                      const QByteArray& message)
{
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES || message.size() > kMaxMessageBytes)
        return std::nullopt;
    ensureSodium();
    QByteArray sealed(kSealNonceBytes + message.size() + kSealTagBytes, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // The nonce is drawn straight into the front of the output, where openMessage looks for it.
    randombytes_buf(out, kSealNonceBytes);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + kSealNonceBytes, &written, bytesOf(message),
                                               std::size_t(message.size()), bytesOf(topic),
                                               std::size_t(topic.size()), nullptr, out, bytesOf(key));
    sealed.truncate(kSealNonceBytes + qsizetype(written));
    return sealed;
}

std::optional<QByteArray> openMessage(const QByteArray& key, const QByteArray& topic,
                                      const QByteArray& sealed)
{
    // Anything shorter than 40 bytes has no room for nonce and tag and would make the size below
    // negative; exactly 40 is an empty message.
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES || sealed.size() > kMaxSealedBytes ||
        sealed.size() < kSealNonceBytes + kSealTagBytes)
        return std::nullopt;
    ensureSodium();
    QByteArray message(sealed.size() - kSealNonceBytes - kSealTagBytes, Qt::Uninitialized);
    unsigned long long written = 0;
    const unsigned char* in = bytesOf(sealed);
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(message.data()), &written, nullptr, in + kSealNonceBytes,
            std::size_t(sealed.size() - kSealNonceBytes), bytesOf(topic), std::size_t(topic.size()), in,
            bytesOf(key)) != 0)
        return std::nullopt;
    message.truncate(qsizetype(written));
    return message;
}

} // namespace brindock::link
