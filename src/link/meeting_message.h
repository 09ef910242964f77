#pragma once

#include "link/candidate.h"

#include <QByteArray>
#include <QList>
#include <optional>
#include <variant>

namespace brindock::link
{

// What the two sides tell each other through the meeting point, before it is sealed: a form number
// and a type byte, then the type's fields, each fixed or length-prefixed, big-endian. Everything is
// bounded and checked on reading; a message that breaks any rule, or has bytes after its last
// field, is dropped whole.
inline constexpr quint8 kMeetingFormat = 1;
inline constexpr quint8 kLinkProtocolVersion = 1;
inline constexpr int kMaxCandidates = 16;
inline constexpr int kIdBytes = 16;
inline constexpr int kFingerprintBytes = 32;
// RFC 8445 §5.3: a username fragment of at least 4 and a password of at least 22 ice-chars
// (letters, digits, '+' and '/'); the upper bounds are this program's.
inline constexpr int kMinUfragLength = 4;
inline constexpr int kMaxUfragLength = 32;
inline constexpr int kMinPasswordLength = 22;
inline constexpr int kMaxPasswordLength = 64;

// The connectivity checks' credentials of one side towards one peer.
struct CheckCredentials {
    QByteArray ufrag;
    QByteArray password;
    friend bool operator==(const CheckCredentials&, const CheckCredentials&) = default;
};

// Retained on the host's topic while it hosts.
struct HostAnnouncement {
    quint8 protocolVersion = kLinkProtocolVersion; // of the link the host speaks
    QByteArray fingerprint;   // SHA-256 of the host's certificate (DER), pinned by joiners
    QByteArray hostSessionId; // new each time host mode starts
    QList<Candidate> candidates;
    friend bool operator==(const HostAnnouncement&, const HostAnnouncement&) = default;
};

// A joiner's offer, posted on the offer topic. Its id is new for every attempt; the host session id
// it repeats from the announcement, and the time it was sent, tell an offer meant for this hosting
// from one replayed out of an earlier one.
struct JoinerOffer {
    QByteArray joinerId;
    QByteArray hostSessionId;
    quint64 sentAtMs = 0; // milliseconds since 1970, the joiner's clock
    QList<Candidate> candidates;
    CheckCredentials credentials;
    friend bool operator==(const JoinerOffer&, const JoinerOffer&) = default;
};

// Where the host's relay stands when it answers: a joiner whose checks all fail tells its player why.
enum class HostRelay : quint8 {
    NotNamed = 0,  // the host names no relay
    Allocated = 1, // a relayed candidate is among the answer's
    Failing = 2,   // the host names one but has no allocation on it (refused, unreachable, lost)
};

// The host's answer to one joiner, on that joiner's own topic: the host's candidates, a relayed one
// among them when it has a relay, its credentials towards this joiner, and where its relay stands.
struct HostAnswer {
    QByteArray joinerId;
    QList<Candidate> candidates;
    CheckCredentials credentials;
    HostRelay relay = HostRelay::NotNamed;
    friend bool operator==(const HostAnswer&, const HostAnswer&) = default;
};

using MeetingMessage = std::variant<HostAnnouncement, JoinerOffer, HostAnswer>;

// The bytes of the message; nothing when a field is out of its bounds (an id or fingerprint of
// another length, more than kMaxCandidates candidates, a candidate with no address or port,
// credentials that are not ice-chars of the allowed lengths).
std::optional<QByteArray> encodeMeetingMessage(const MeetingMessage& message);

// The message, or nothing for anything that is not one whole message of this form.
std::optional<MeetingMessage> decodeMeetingMessage(const QByteArray& bytes);

// A new id (kIdBytes random bytes) and new credentials (an 8-character ufrag, a 24-character
// password), from libsodium's random source.
QByteArray makeRandomId();
CheckCredentials makeCheckCredentials();

} // namespace brindock::link
