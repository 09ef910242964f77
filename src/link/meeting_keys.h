#pragma once

#include "link/join_code.h"

#include <QByteArray>

namespace brindock::link
{

// What both sides derive from the code, each with a label of its own so that no key stands in for
// another: the meeting point's topics (one-way, so the broker and anyone reading its topics learn
// nothing of the code), the key that seals the meeting messages, the key with which the joiner
// proves on the QUIC connection that it holds the code, and the connectivity checks' password.
struct CodeKeys {
    QByteArray hostTopic;  // "brindock/1/<32 hex digits>": the host's announcement, retained
    QByteArray offerTopic; // the same form: where joiners post their offers
    QByteArray topicKey;   // 32 bytes: makes each joiner's own topic (joinerTopic)
    QByteArray sealKey;    // 32 bytes: XChaCha20-Poly1305 of every meeting message
    QByteArray proofKey;   // 32 bytes: the joiner's proof to the host over the QUIC connection
    QByteArray checkKey;   // 32 bytes: the connectivity checks' password
};

// The prefix of every topic; its number is that of the meeting messages' form.
inline constexpr char kTopicPrefix[] = "brindock/1/";

// BLAKE2b of the code (keyed with a label of the program's) gives a master key; libsodium's
// crypto_kdf derives each key and topic from it under its own number.
CodeKeys deriveCodeKeys(const JoinCode& code);

// The topic on which the host answers one joiner: a keyed hash of the joiner's id, so that only
// holders of the code can tell which joiner a topic is for.
QByteArray joinerTopic(const CodeKeys& keys, const QByteArray& joinerId);

} // namespace brindock::link
