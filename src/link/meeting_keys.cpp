/*
 * Turns a join code into the link's topics and keys in two steps: a keyed hash makes one master
 * key, and numbered derivations make the separate values from it. Both sides must get the same
 * bytes from the same code, so a changed label, context, number or text form on one side leaves
 * the two on different topics with different keys.
 */
#include "link/meeting_keys.h"

#include "link/sodium_ready.h"

#include <sodium.h>

namespace brindock::link
{

namespace
{

constexpr unsigned char kMasterLabel[] = "brindock/1 join code master key";
// crypto_kdf's context is exactly crypto_kdf_CONTEXTBYTES (8) characters.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "brdklink";
constexpr int kTopicHashBytes = 16;

// The numbers go into the derivation: renumbering changes the keys, and using one twice would make
// two of them equal.
enum SubkeyId : quint64 {
    HostTopicId = 1,
    OfferTopicId = 2,
    TopicKeyId = 3,
    SealKeyId = 4,
    ProofKeyId = 5,
    CheckKeyId = 6,
};

QByteArray subkey(const unsigned char* master, SubkeyId id)
{
    QByteArray key(32, Qt::Uninitialized);
    crypto_kdf_derive_from_key(reinterpret_cast<unsigned char*>(key.data()), std::size_t(key.size()), id,
                               kKdfContext, master);
    return key;
}

// Keeps the first 16 bytes as 32 hex digits; with the 11 characters of the prefix a topic is 43
// characters long.
QByteArray topicOf(const QByteArray& hash)
{
    return QByteArray(kTopicPrefix) + hash.left(kTopicHashBytes).toHex();
}

} // namespace

CodeKeys deriveCodeKeys(const JoinCode& code)
{
    ensureSodium();
    const QByteArray text = code.text().toLatin1();
    unsigned char master[crypto_kdf_KEYBYTES];
    // The label's closing zero byte is left out, so the hash key is its 31 characters.
    crypto_generichash(master, sizeof master, reinterpret_cast<const unsigned char*>(text.constData()),
                       std::size_t(text.size()), kMasterLabel, sizeof kMasterLabel - 1);
    CodeKeys keys;
    keys.hostTopic = topicOf(subkey(master, HostTopicId));
    keys.offerTopic = topicOf(subkey(master, OfferTopicId));
    keys.topicKey = subkey(master, TopicKeyId);
    keys.sealKey = subkey(master, SealKeyId);
    keys.proofKey = subkey(master, ProofKeyId);
    keys.checkKey = subkey(master, CheckKeyId);
    // Whoever has the master can derive all the other keys, so it is wiped from the stack; the
    // compiler might drop a plain memset() here.
    sodium_memzero(master, sizeof master);
    return keys;
}

QByteArray joinerTopic(const CodeKeys& keys, const QByteArray& joinerId)
{
    ensureSodium();
    QByteArray hash(kTopicHashBytes, Qt::Uninitialized);
    crypto_generichash(
        reinterpret_cast<unsigned char*>(hash.data()), std::size_t(hash.size()),
        reinterpret_cast<const unsigned char*>(joinerId.constData()), std::size_t(joinerId.size()),
        reinterpret_cast<const unsigned char*>(keys.topicKey.constData()), std::size_t(keys.topicKey.size()));
    return topicOf(hash);
}

} // namespace brindock::link
