#pragma once

#include "host/stun_message.h"

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// The connectivity checks' messages (RFC 8445 §7.1): STUN Binding requests that carry USERNAME (the
// receiver's fragment, a colon, the sender's), PRIORITY, the sender's role with its tie-breaker and,
// to nominate, USE-CANDIDATE; answered with XOR-MAPPED-ADDRESS. A check and its answer carry
// MESSAGE-INTEGRITY under the short-term key of the side that answers (RFC 8445 §7.2.2: the password
// of the checked side), and FINGERPRINT. Pure functions over bytes.
namespace brindock::link::check
{

namespace stun = host::stun;

namespace attribute
{
inline constexpr quint16 kPriority = 0x0024;
inline constexpr quint16 kUseCandidate = 0x0025;
inline constexpr quint16 kIceControlled = 0x8029;
inline constexpr quint16 kIceControlling = 0x802A;
} // namespace attribute

// A username fragment: at most this many bytes, so that the USERNAME of a check stays short.
inline constexpr int kMaxFragmentLength = 32;

struct Request {
    stun::TransactionId id{};
    quint32 priority = 0; // the priority a peer-reflexive candidate learnt from it gets
    bool controlling = false;
    quint64 tieBreaker = 0;
    bool useCandidate = false;
};

struct Credentials {
    QByteArray localFragment;  // ours: the second half of the USERNAME we send
    QByteArray remoteFragment; // the peer's
    QByteArray localKey;       // our password: the peer's checks to us and our answers carry it
    QByteArray remoteKey;      // the peer's: our checks and its answers carry it
    // One key both ways (the checks' key derived from the code).
    static Credentials shared(QByteArray local, QByteArray remote, const QByteArray& key)
    {
        return {std::move(local), std::move(remote), key, key};
    }
};

// Under the remote key.
QByteArray encodeRequest(const Request& request, const Credentials& credentials);
// A success answer giving the request's source as the peer saw it, under our (the local) key.
QByteArray encodeSuccess(const stun::TransactionId& id, const stun::Endpoint& source, const QByteArray& key);

// A check from the peer: a Binding request whose USERNAME is "our fragment:their fragment", with a
// valid MESSAGE-INTEGRITY under the local key and FINGERPRINT, PRIORITY and exactly one role. Nothing
// for anything else.
std::optional<Request> readRequest(const stun::Message& message, const Credentials& credentials);

// The peer's success answer with a valid MESSAGE-INTEGRITY under the key (the remote one) and
// FINGERPRINT: the address it saw us at.
// Nothing for anything else (another class, a forged or missing integrity, no address).
std::optional<stun::Endpoint> readSuccess(const stun::Message& message, const QByteArray& key);

} // namespace brindock::link::check
