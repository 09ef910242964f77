#pragma once

#include "host/stun_codec.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

// Any STUN message (RFC 8489): its header, its attributes as they lie in the datagram, the address,
// error and text attributes, and the two checks a message can carry, MESSAGE-INTEGRITY (HMAC-SHA1,
// with a long-term or a short-term key) and FINGERPRINT. What TURN and the connectivity checks speak
// is built and read with these. Pure functions over bytes; nothing here trusts a length it has not
// checked against the datagram.
namespace brindock::host::stun
{

enum class MessageClass : quint8 { Request = 0, Indication = 1, Success = 2, Error = 3 };

// The type field: a 12-bit method and the class, interleaved as the header lays them out.
quint16 messageType(quint16 method, MessageClass messageClass);
quint16 methodOf(quint16 type);
MessageClass classOf(quint16 type);

inline constexpr quint16 kMethodBinding = 0x001;

// The attributes both TURN and the checks use.
namespace attribute
{
inline constexpr quint16 kMappedAddress = 0x0001;
inline constexpr quint16 kUsername = 0x0006;
inline constexpr quint16 kMessageIntegrity = 0x0008;
inline constexpr quint16 kErrorCode = 0x0009;
inline constexpr quint16 kUnknownAttributes = 0x000A;
inline constexpr quint16 kRealm = 0x0014;
inline constexpr quint16 kNonce = 0x0015;
inline constexpr quint16 kXorMappedAddress = 0x0020;
inline constexpr quint16 kSoftware = 0x8022;
inline constexpr quint16 kFingerprint = 0x8028;
} // namespace attribute

inline constexpr int kIntegrityLength = 20; // HMAC-SHA1
// USERNAME, REALM, NONCE and an error's reason: at most 763 bytes each (RFC 8489 §14).
inline constexpr int kMaxTextLength = 763;
// More attributes than any request or answer of ours carries: the rest of a message is not read.
inline constexpr int kMaxAttributes = 32;

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
    bool operator==(const Endpoint&) const = default;
};

struct Attribute {
    quint16 type = 0;
    qsizetype offset = 0; // of the value, in Message::bytes
    quint16 length = 0;   // of the value, without its padding
};

// A message read from a datagram. Only the attributes before MESSAGE-INTEGRITY count (those after it
// are not covered by it; FINGERPRINT, which comes last, is kept apart).
struct Message {
    quint16 type = 0;
    TransactionId id{};
    QByteArray bytes; // the message, header included, without what followed it in the datagram
    std::vector<Attribute> attributes;
    std::optional<Attribute> integrity;
    std::optional<Attribute> fingerprint;

    quint16 method() const { return methodOf(type); }
    MessageClass messageClass() const { return classOf(type); }
    const Attribute* find(quint16 attributeType) const; // the first of its type, or null
    std::optional<QByteArray> value(quint16 attributeType) const;
};

// The message at the start of the datagram: the magic cookie, the two top bits clear, a length that is
// a multiple of four and fits, attributes that do not run past it. Nothing for anything else.
std::optional<Message> parseMessage(const QByteArray& datagram);

// The first attribute of the type as an address: XOR-coded (every XOR-... address) or plain, IPv4 or
// IPv6; nothing when absent or malformed.
std::optional<Endpoint> xorAddress(const Message& message, quint16 attributeType);
std::optional<Endpoint> plainAddress(const Message& message, quint16 attributeType);

struct ErrorCode {
    int code = 0; // class * 100 + number, 300 to 699
    QString reason;
};
std::optional<ErrorCode> errorCode(const Message& message);

// A text attribute (USERNAME, REALM, NONCE, SOFTWARE) of at most kMaxTextLength bytes, as its bytes.
std::optional<QByteArray> textValue(const Message& message, quint16 attributeType);

// The long-term key of RFC 8489 §9.2.2, MD5 of "username:realm:password", and the short-term key of
// §9.1.1, the password itself (the connectivity checks use one). The texts are taken as UTF-8, with no
// further preparation: the names and passwords this program makes and reads are plain ASCII.
QByteArray longTermKey(const QString& username, const QByteArray& realm, const QString& password);
QByteArray shortTermKey(const QString& password);

// MESSAGE-INTEGRITY verified with the key: present, and the HMAC-SHA1 over the message up to it, with
// the header's length counting up to its end, is its value.
bool integrityValid(const Message& message, const QByteArray& key);
// FINGERPRINT present and right: the CRC-32 of the message up to it, XOR 0x5354554e.
bool fingerprintValid(const Message& message);

// A message built attribute by attribute; MESSAGE-INTEGRITY and then FINGERPRINT, when wanted, come
// last, in that order.
class MessageBuilder
{
public:
    MessageBuilder(quint16 type, const TransactionId& id);

    MessageBuilder& add(quint16 attributeType, const QByteArray& value);
    MessageBuilder& addXorAddress(quint16 attributeType, const Endpoint& endpoint);
    MessageBuilder& addErrorCode(int code, const QByteArray& reason);
    MessageBuilder& addIntegrity(const QByteArray& key);
    MessageBuilder& addFingerprint();

    const QByteArray& bytes() const { return m_bytes; }

private:
    void setLength(qsizetype length);

    QByteArray m_bytes;
};

// 96 bits from the system's random source.
TransactionId randomTransactionId();

} // namespace brindock::host::stun
