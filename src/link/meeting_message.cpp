/*
 * Turns the three kinds of meeting message into a compact binary form and back. A message is a
 * format byte, a type byte, then the type's fields in a fixed order, numbers big-endian and byte
 * strings behind a length byte. The encoders check a message before a Writer puts it down; the
 * decoder reads through a Reader whose first failure sticks, and accepts only a message read to
 * its last byte. Field order and limits must therefore change in both directions together.
 */
#include "link/meeting_message.h"

#include "link/meeting_seal.h"
#include "link/sodium_ready.h"

#include <QtEndian>
#include <cstring>
#include <sodium.h>

namespace brindock::link
{

namespace
{

// These values go into the message. None is 0, which is what a failed read gives.
enum class MessageType : quint8 { Announcement = 1, Offer = 2, Answer = 3 };
constexpr quint8 kFamilyIPv4 = 4;
constexpr quint8 kFamilyIPv6 = 6;
constexpr char kIceChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isIceChars(const QByteArray& text, int minLength, int maxLength)
{
    if (text.size() < minLength || text.size() > maxLength)
        return false;
    // strchr() also finds the string's closing zero, so a zero byte has to be refused on its own.
    for (const char c : text)
        if (c == 0 || !std::strchr(kIceChars, c))
            return false;
    return true;
}

bool validCredentials(const CheckCredentials& credentials)
{
    return isIceChars(credentials.ufrag, kMinUfragLength, kMaxUfragLength) &&
           isIceChars(credentials.password, kMinPasswordLength, kMaxPasswordLength);
}

// Relayed is the highest kind accepted: one added after it is refused in both directions until
// this bound moves.
bool validKind(quint8 kind)
{
    return kind <= quint8(Candidate::Kind::Relayed);
}

// Port 0 and the any-addresses are nothing a peer can send to, so they are refused when written
// and when read. The strict comparison keeps the families apart, hence one test for each.
bool validCandidate(const Candidate& c)
{
    const auto protocol = c.address.protocol();
    return c.port != 0 && validKind(quint8(c.kind)) &&
           (protocol == QAbstractSocket::IPv4Protocol || protocol == QAbstractSocket::IPv6Protocol) &&
           !c.address.isEqual(QHostAddress::AnyIPv4, QHostAddress::StrictConversion) &&
           !c.address.isEqual(QHostAddress::AnyIPv6, QHostAddress::StrictConversion);
}

// Writes one message: its form and type first, then the fields in the order they are called.
class Writer
{
public:
    explicit Writer(MessageType type)
    {
        u8(kMeetingFormat);
        u8(quint8(type));
    }
    void u8(quint8 v) { m_bytes.append(char(v)); }
    void u16(quint16 v)
    {
        char out[2];
        qToBigEndian(v, out);
        m_bytes.append(out, 2);
    }
    void u32(quint32 v)
    {
        char out[4];
        qToBigEndian(v, out);
        m_bytes.append(out, 4);
    }
    void u64(quint64 v)
    {
        char out[8];
        qToBigEndian(v, out);
        m_bytes.append(out, 8);
    }
    // A field of at most 255 bytes, its length first.
    void field(const QByteArray& bytes)
    {
        // The length is cut to one byte, so a longer field would stand whole behind a wrong
        // length; the encoders check the sizes before they call this.
        u8(quint8(bytes.size()));
        m_bytes.append(bytes);
    }
    void candidates(const QList<Candidate>& list)
    {
        u8(quint8(list.size()));
        for (const Candidate& c : list) {
            u8(quint8(c.kind));
            // An IPv4 entry takes 12 bytes (kind, family, 4 of address, 2 of port, 4 of priority),
            // an IPv6 one 24. validCandidate() has already refused an address of neither family.
            if (c.address.protocol() == QAbstractSocket::IPv4Protocol) {
                u8(kFamilyIPv4);
                u32(c.address.toIPv4Address());
            } else {
                u8(kFamilyIPv6);
                const Q_IPV6ADDR a = c.address.toIPv6Address();
                m_bytes.append(reinterpret_cast<const char*>(a.c), 16);
            }
            u16(c.port);
            u32(c.priority);
        }
    }
    void credentials(const CheckCredentials& c)
    {
        field(c.ufrag);
        field(c.password);
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Reads fields off the front; once a read fails every later one fails, so a decoder checks once.
class Reader
{
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_bytes.size(); }

    QByteArray take(qsizetype n)
    {
        // Compares n with what is left instead of adding it to the position, which could overflow.
        // A failed take leaves the position where it was and returns nothing.
        if (!m_ok || n < 0 || m_bytes.size() - m_pos < n) {
            m_ok = false;
            return {};
        }
        const QByteArray out = m_bytes.mid(m_pos, n);
        m_pos += n;
        return out;
    }
    quint64 number(int n)
    {
        const QByteArray b = take(n);
        quint64 v = 0;
        // The hex bytes 13 88 give 0x13 << 8 | 0x88 = 5000. Without the cast a byte from 0x80 up
        // is negative where char is signed, and would set all the higher bits. After a failed take
        // there are no bytes and the result is 0.
        for (const char c : b)
            v = v << 8 | quint8(c);
        return v;
    }
    quint8 u8() { return quint8(number(1)); }
    // A length-prefixed field whose length must lie within [min, max].
    QByteArray field(int min, int max)
    {
        const int length = u8();
        // Set before take(), which then returns an empty field instead of reading one of a wrong
        // length.
        if (length < min || length > max)
            m_ok = false;
        return take(length);
    }
    QList<Candidate> candidates()
    {
        QList<Candidate> list;
        const int count = u8();
        if (count > kMaxCandidates)
            m_ok = false;
        // A count above the limit never enters the loop, and the first bad entry ends it. That
        // entry is still appended, but the decoder throws the whole message away.
        for (int i = 0; m_ok && i < count; ++i) {
            Candidate c;
            const quint8 kind = u8();
            if (!validKind(kind))
                m_ok = false;
            c.kind = Candidate::Kind(kind);
            const quint8 family = u8();
            if (family == kFamilyIPv4) {
                c.address = QHostAddress(quint32(number(4)));
            } else if (family == kFamilyIPv6) {
                const QByteArray a = take(16);
                // After a failed take the array is empty, while the constructor reads 16 bytes
                // from the pointer.
                if (m_ok)
                    c.address = QHostAddress(reinterpret_cast<const quint8*>(a.constData()));
            } else {
                m_ok = false;
            }
            c.port = quint16(number(2));
            c.priority = quint32(number(4));
            if (m_ok && !validCandidate(c))
                m_ok = false;
            list.append(c);
        }
        return list;
    }
    CheckCredentials credentials()
    {
        CheckCredentials out;
        out.ufrag = field(kMinUfragLength, kMaxUfragLength);
        out.password = field(kMinPasswordLength, kMaxPasswordLength);
        if (m_ok && !validCredentials(out))
            m_ok = false;
        return out;
    }

private:
    // A reference, so the bytes must outlive the reader.
    const QByteArray& m_bytes;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

bool validCandidates(const QList<Candidate>& list)
{
    if (list.size() > kMaxCandidates)
        return false;
    for (const Candidate& c : list)
        if (!validCandidate(c))
            return false;
    return true;
}

std::optional<QByteArray> encodeAnnouncement(const HostAnnouncement& m)
{
    // The decoder demands exactly these sizes, so a wrong one is refused here and not first at the
    // other end.
    if (m.fingerprint.size() != kFingerprintBytes || m.hostSessionId.size() != kIdBytes ||
        !validCandidates(m.candidates))
        return std::nullopt;
    Writer w(MessageType::Announcement);
    w.u8(m.protocolVersion);
    w.field(m.fingerprint);
    w.field(m.hostSessionId);
    w.candidates(m.candidates);
    return w.bytes();
}

std::optional<QByteArray> encodeOffer(const JoinerOffer& m)
{
    if (m.joinerId.size() != kIdBytes || m.hostSessionId.size() != kIdBytes ||
        !validCandidates(m.candidates) || !validCredentials(m.credentials))
        return std::nullopt;
    Writer w(MessageType::Offer);
    w.field(m.joinerId);
    w.field(m.hostSessionId);
    w.u64(m.sentAtMs);
    w.candidates(m.candidates);
    w.credentials(m.credentials);
    return w.bytes();
}

std::optional<QByteArray> encodeAnswer(const HostAnswer& m)
{
    if (m.joinerId.size() != kIdBytes || !validCandidates(m.candidates) || !validCredentials(m.credentials) ||
        quint8(m.relay) > quint8(HostRelay::Failing))
        return std::nullopt;
    Writer w(MessageType::Answer);
    w.field(m.joinerId);
    w.candidates(m.candidates);
    w.credentials(m.credentials);
    w.u8(quint8(m.relay));
    return w.bytes();
}

} // namespace

std::optional<QByteArray> encodeMeetingMessage(const MeetingMessage& message)
{
    const auto bytes = std::visit(
        [](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, HostAnnouncement>)
                return encodeAnnouncement(m);
            else if constexpr (std::is_same_v<T, JoinerOffer>)
                return encodeOffer(m);
            else
                return encodeAnswer(m);
        },
        message);
    // The limit is checked on the finished bytes; the decoder applies the same one before it
    // reads.
    if (!bytes || bytes->size() > kMaxMessageBytes)
        return std::nullopt;
    return bytes;
}

std::optional<MeetingMessage> decodeMeetingMessage(const QByteArray& bytes)
{
    if (bytes.size() > kMaxMessageBytes)
        return std::nullopt;
    Reader r(bytes);
    if (r.u8() != kMeetingFormat || !r.ok())
        return std::nullopt;
    std::optional<MeetingMessage> out;
    // A message that ends after its format byte reads as type 0 here and falls to the default.
    switch (MessageType(r.u8())) {
    case MessageType::Announcement: {
        HostAnnouncement m;
        // Any version is passed on as read; judging it is left to the caller.
        m.protocolVersion = r.u8();
        m.fingerprint = r.field(kFingerprintBytes, kFingerprintBytes);
        m.hostSessionId = r.field(kIdBytes, kIdBytes);
        m.candidates = r.candidates();
        out = m;
        break;
    }
    case MessageType::Offer: {
        JoinerOffer m;
        m.joinerId = r.field(kIdBytes, kIdBytes);
        m.hostSessionId = r.field(kIdBytes, kIdBytes);
        m.sentAtMs = r.number(8);
        m.candidates = r.candidates();
        m.credentials = r.credentials();
        out = m;
        break;
    }
    case MessageType::Answer: {
        HostAnswer m;
        m.joinerId = r.field(kIdBytes, kIdBytes);
        m.candidates = r.candidates();
        m.credentials = r.credentials();
        const quint8 relay = r.u8();
        // A missing relay byte reads as 0 and gets past this test; ok() below refuses it.
        if (relay > quint8(HostRelay::Failing))
            return std::nullopt;
        m.relay = HostRelay(relay);
        out = m;
        break;
    }
    default:
        return std::nullopt;
    }
    // The one check for all the reads above, whose values mean nothing until it passes. Bytes
    // after the last field are refused too, so a message with something appended does not decode.
    if (!r.ok() || !r.atEnd())
        return std::nullopt;
    return out;
}

QByteArray makeRandomId()
{
    ensureSodium();
    QByteArray id(kIdBytes, Qt::Uninitialized);
    randombytes_buf(id.data(), std::size_t(id.size()));
    return id;
}

CheckCredentials makeCheckCredentials()
{
    ensureSodium();
    const auto text = [](int length) {
        QByteArray out;
        // Each character is drawn evenly from the 64 allowed (the closing zero is left out) and so
        // carries 6 random bits: 48 for the 8-character ufrag, 144 for the 24-character password.
        for (int i = 0; i < length; ++i)
            out.append(kIceChars[randombytes_uniform(sizeof kIceChars - 1)]);
        return out;
    };
    return {text(8), text(24)};
}

} // namespace brindock::link
