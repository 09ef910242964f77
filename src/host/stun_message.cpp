/*
 * Reads and writes STUN messages as bytes. parseMessage checks a datagram once and records where
 * each attribute's value lies; the address, error and text readers then find their attribute in
 * that record and check its own layout. MessageBuilder appends attributes and keeps the header's
 * length in step. Both sides compute MESSAGE-INTEGRITY and FINGERPRINT through coveredPart, so
 * they hash the same bytes. Since each of the two covers what stands before it, a builder adds the
 * integrity after the ordinary attributes and the fingerprint last.
 */
#include "host/stun_message.h"

#include "host/wire.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <array>

namespace brindock::host::stun
{

namespace
{

constexpr quint8 kFamilyIpv4 = 0x01;
constexpr quint8 kFamilyIpv6 = 0x02;
constexpr quint32 kFingerprintXor = 0x5354554e;
constexpr int kAttributeHeader = 4;

// Rounds up to the next multiple of four: 5 gives 8 / 4 * 4 = 8, while 8 gives 11 / 4 * 4 = 8 and
// stays as it is.
qsizetype padded(qsizetype length)
{
    return (length + 3) / 4 * 4;
}

// CRC-32 of ISO 3309 (the one of zlib and PNG), bit by bit from a table made once.
quint32 crc32(const char* data, qsizetype size)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The message's bytes up to `end`, with the header's length set as if the message ended `extra`
// bytes after it: what MESSAGE-INTEGRITY and FINGERPRINT are computed over.
QByteArray coveredPart(const QByteArray& bytes, qsizetype end, qsizetype extra)
{
    QByteArray part = bytes.left(end);
    // With 32 bytes before MESSAGE-INTEGRITY and its own 24 as extra, the length is 32 + 24 - 20 =
    // 36, whatever the header says now. Without this, a FINGERPRINT added later would change the
    // length and break the HMAC.
    const quint16 length = quint16(end + extra - kHeaderLength);
    part[2] = char(length >> 8);
    part[3] = char(length & 0xFF);
    return part;
}

QByteArray hmacSha1(const QByteArray& key, const QByteArray& data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha1);
}

std::optional<Endpoint> readAddress(const Message& message, const Attribute& found, bool xored)
{
    const QByteArray& bytes = message.bytes;
    const qsizetype at = found.offset;
    // The value starts with an unused byte, the family and the port; these four bytes must be
    // there before they are read. The exact lengths below, 4 + 4 and 4 + 16, cover the address.
    if (found.length < 4)
        return std::nullopt;
    const quint8 family = wire::u8(bytes, at + 1);
    quint16 port = wire::u16(bytes, at + 2);
    // The port is XORed with the cookie's upper half, 0x2112: port 3478 (0x0D96) travels as
    // 0x2C84.
    if (xored)
        port ^= quint16(kMagicCookie >> 16);
    if (family == kFamilyIpv4 && found.length == 8) {
        quint32 address = wire::u32(bytes, at + 4);
        if (xored)
            address ^= kMagicCookie;
        return Endpoint{QHostAddress(address), port};
    }
    if (family == kFamilyIpv6 && found.length == 20) {
        // XORed with the magic cookie and the transaction id, as they follow each other in the header.
        Q_IPV6ADDR address;
        for (int i = 0; i < 16; ++i) {
            quint8 byte = wire::u8(bytes, at + 4 + i);
            if (xored)
                byte ^= wire::u8(bytes, 4 + i);
            address[i] = byte;
        }
        return Endpoint{QHostAddress(address), port};
    }
    return std::nullopt;
}

} // namespace

// The method's low four bits stay, the next three move up by one and the top five by two, which
// frees bits 4 and 8 for the class. Binding (1) with Success (2) gives 0x0101, with Error (3)
// 0x0111.
quint16 messageType(quint16 method, MessageClass messageClass)
{
    const quint16 c = quint16(messageClass);
    return quint16((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                   ((c & 0x1) << 4) | ((c & 0x2) << 7));
}

quint16 methodOf(quint16 type)
{
    return quint16((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
}

// Undoes the class part of messageType: for 0x0111, bit 4 gives 1 and bit 8 gives 2, together 3,
// Error.
MessageClass classOf(quint16 type)
{
    return MessageClass(((type >> 4) & 0x1) | ((type >> 7) & 0x2));
}

// The pointer leads into the attributes vector, so it holds only while the message lives and its
// vector is unchanged. MESSAGE-INTEGRITY and FINGERPRINT are not found here, as parseMessage keeps
// them in their own fields.
const Attribute* Message::find(quint16 attributeType) const
{
    for (const Attribute& attribute : attributes) {
        if (attribute.type == attributeType)
            return &attribute;
    }
    return nullptr;
}

// An attribute of length zero gives an empty value, which is distinct from nothing, the result for
// an absent one.
std::optional<QByteArray> Message::value(quint16 attributeType) const
{
    const Attribute* found = find(attributeType);
    if (!found)
        return std::nullopt;
    return bytes.mid(found->offset, found->length);
}

std::optional<Message> parseMessage(const QByteArray& datagram)
{
    if (datagram.size() < kHeaderLength)
        return std::nullopt;
    const quint16 type = wire::u16(datagram, 0);
    const quint16 length = wire::u16(datagram, 2);
    if ((type & 0xC000) != 0 || wire::u32(datagram, 4) != kMagicCookie || length % 4 != 0 ||
        kHeaderLength + qsizetype(length) > datagram.size())
        return std::nullopt;
    Message message;
    message.type = type;
    for (int i = 0; i < 12; ++i)
        message.id[std::size_t(i)] = wire::u8(datagram, 8 + i);
    const qsizetype end = kHeaderLength + length;
    // Bytes after the message are dropped, so offsets and checks work on the message alone.
    message.bytes = datagram.size() == end ? datagram : datagram.left(end);
    qsizetype at = kHeaderLength;
    int count = 0;
    while (at < end) {
        if (at + kAttributeHeader > end)
            return std::nullopt;
        const Attribute read{wire::u16(datagram, at), at + kAttributeHeader, wire::u16(datagram, at + 2)};
        if (read.offset + read.length > end)
            return std::nullopt;
        // The padding can't pass the end: the length is a multiple of four and each attribute
        // starts on one, so a value that fits leaves room for its padding.
        at = read.offset + padded(read.length);
        // Tested before the integrity branch, which would otherwise swallow a FINGERPRINT that
        // follows MESSAGE-INTEGRITY.
        if (read.type == attribute::kFingerprint) {
            // The last attribute, when present.
            if (at != end || read.length != 4)
                return std::nullopt;
            message.fingerprint = read;
        } else if (message.integrity) {
            // After MESSAGE-INTEGRITY only FINGERPRINT counts; the rest is not covered by it.
        } else if (read.type == attribute::kMessageIntegrity) {
            if (read.length != kIntegrityLength)
                return std::nullopt;
            // Beyond kMaxAttributes an attribute is skipped, not refused, and the loop runs on, so
            // a MESSAGE-INTEGRITY or FINGERPRINT behind it is still found.
            message.integrity = read;
        } else if (++count <= kMaxAttributes) {
            message.attributes.push_back(read);
        }
    }
    return message;
}

std::optional<Endpoint> xorAddress(const Message& message, quint16 attributeType)
{
    const Attribute* found = message.find(attributeType);
    return found ? readAddress(message, *found, true) : std::nullopt;
}

std::optional<Endpoint> plainAddress(const Message& message, quint16 attributeType)
{
    const Attribute* found = message.find(attributeType);
    return found ? readAddress(message, *found, false) : std::nullopt;
}

std::optional<ErrorCode> errorCode(const Message& message)
{
    const Attribute* found = message.find(attribute::kErrorCode);
    if (!found || found->length < 4 || found->length > 4 + kMaxTextLength)
        return std::nullopt;
    // The class sits in the low three bits of the third byte, the number in the fourth: 4 and 1
    // make 401.
    const int errorClass = wire::u8(message.bytes, found->offset + 2) & 0x07;
    const int number = wire::u8(message.bytes, found->offset + 3);
    if (errorClass < 3 || errorClass > 6 || number > 99)
        return std::nullopt;
    return ErrorCode{errorClass * 100 + number,
                     QString::fromUtf8(message.bytes.mid(found->offset + 4, found->length - 4))};
}

std::optional<QByteArray> textValue(const Message& message, quint16 attributeType)
{
    const Attribute* found = message.find(attributeType);
    if (!found || found->length > kMaxTextLength)
        return std::nullopt;
    return message.bytes.mid(found->offset, found->length);
}

// The realm goes in as the bytes it came in, since both ends must hash the same text to get the
// same 16-byte key.
QByteArray longTermKey(const QString& username, const QByteArray& realm, const QString& password)
{
    return QCryptographicHash::hash(username.toUtf8() + ':' + realm + ':' + password.toUtf8(),
                                    QCryptographicHash::Md5);
}

QByteArray shortTermKey(const QString& password)
{
    return password.toUtf8();
}

bool integrityValid(const Message& message, const QByteArray& key)
{
    if (!message.integrity)
        return false;
    // The HMAC covers the bytes before the attribute's header, and the offset points at its value,
    // hence the step back by four.
    const qsizetype start = message.integrity->offset - kAttributeHeader;
    const QByteArray expected =
        hmacSha1(key, coveredPart(message.bytes, start, kAttributeHeader + kIntegrityLength));
    const QByteArray actual = message.bytes.mid(message.integrity->offset, kIntegrityLength);
    // Compared in full whatever the first difference, so that the time taken tells nothing.
    quint8 difference = 0;
    // Both sides have 20 bytes: SHA-1 yields that many, and parseMessage refuses a
    // MESSAGE-INTEGRITY of another length.
    for (int i = 0; i < kIntegrityLength; ++i)
        difference |= quint8(expected[i] ^ actual[i]);
    return difference == 0;
}

bool fingerprintValid(const Message& message)
{
    if (!message.fingerprint)
        return false;
    const qsizetype start = message.fingerprint->offset - kAttributeHeader;
    const QByteArray covered = coveredPart(message.bytes, start, kAttributeHeader + 4);
    return (crc32(covered.constData(), covered.size()) ^ kFingerprintXor) ==
           wire::u32(message.bytes, message.fingerprint->offset);
}

MessageBuilder::MessageBuilder(quint16 type, const TransactionId& id)
{
    m_bytes.reserve(128);
    wire::putU16(m_bytes, type);
    // A length of zero is right for a message without attributes; add sets it anew each time.
    wire::putU16(m_bytes, 0);
    wire::putU32(m_bytes, kMagicCookie);
    m_bytes.append(reinterpret_cast<const char*>(id.data()), qsizetype(id.size()));
}

void MessageBuilder::setLength(qsizetype length)
{
    m_bytes[2] = char(quint16(length) >> 8);
    m_bytes[3] = char(quint16(length) & 0xFF);
}

MessageBuilder& MessageBuilder::add(quint16 attributeType, const QByteArray& value)
{
    wire::putU16(m_bytes, attributeType);
    // The attribute's length leaves the padding out, the header's counts it in: a 5-byte value is
    // written as 5 but adds 4 + 5 + 3 = 12 to the message. Both fields have 16 bits, which bounds
    // what a caller may add.
    wire::putU16(m_bytes, quint16(value.size()));
    m_bytes += value;
    m_bytes.append(padded(value.size()) - value.size(), '\0');
    setLength(m_bytes.size() - kHeaderLength);
    return *this;
}

MessageBuilder& MessageBuilder::addXorAddress(quint16 attributeType, const Endpoint& endpoint)
{
    QByteArray value;
    bool isIpv4 = false;
    const quint32 ipv4 = endpoint.address.toIPv4Address(&isIpv4);
    wire::putU8(value, 0);
    wire::putU8(value, isIpv4 ? kFamilyIpv4 : kFamilyIpv6);
    wire::putU16(value, endpoint.port ^ quint16(kMagicCookie >> 16));
    if (isIpv4) {
        wire::putU32(value, ipv4 ^ kMagicCookie);
    } else {
        const Q_IPV6ADDR address = endpoint.address.toIPv6Address();
        // The constructor has already written the cookie and the transaction id at bytes 4 to 19,
        // the 16 bytes needed as the mask.
        for (int i = 0; i < 16; ++i)
            wire::putU8(value, address[i] ^ wire::u8(m_bytes, 4 + i));
    }
    return add(attributeType, value);
}

MessageBuilder& MessageBuilder::addErrorCode(int code, const QByteArray& reason)
{
    QByteArray value;
    wire::putU16(value, 0);
    // Split as errorCode reads it: 438 becomes 4 and 38.
    wire::putU8(value, quint8(code / 100));
    wire::putU8(value, quint8(code % 100));
    return add(attribute::kErrorCode, value + reason.left(kMaxTextLength));
}

MessageBuilder& MessageBuilder::addIntegrity(const QByteArray& key)
{
    // The length is counted as if the attribute were already there; add then writes that same
    // length, so integrityValid gets the same HMAC.
    const QByteArray mac =
        hmacSha1(key, coveredPart(m_bytes, m_bytes.size(), kAttributeHeader + kIntegrityLength));
    return add(attribute::kMessageIntegrity, mac);
}

// Nothing may be added after this: parseMessage refuses a message whose FINGERPRINT is not its
// last attribute.
MessageBuilder& MessageBuilder::addFingerprint()
{
    const QByteArray covered = coveredPart(m_bytes, m_bytes.size(), kAttributeHeader + 4);
    QByteArray value;
    wire::putU32(value, crc32(covered.constData(), covered.size()) ^ kFingerprintXor);
    return add(attribute::kFingerprint, value);
}

TransactionId randomTransactionId()
{
    TransactionId id{};
    for (auto& byte : id)
        byte = quint8(QRandomGenerator::system()->bounded(256));
    return id;
}

} // namespace brindock::host::stun
