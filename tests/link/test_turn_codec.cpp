// The STUN message codec and TURN's parts on it: RFC 5769's test vectors for MESSAGE-INTEGRITY (with a
// short-term and a long-term key) and FINGERPRINT, the XOR-coded addresses of both families, the type
// field's method and class, the error codes, and TURN's attributes and ChannelData as RFC 8656 lays
// them out.

#include "host/stun_message.h"
#include "link/turn_codec.h"

#include <QTest>

using namespace brindock::host;
using namespace brindock::link;

namespace
{

// Turns spaced hex digits into the bytes of a datagram or value. The spaces are for the reader
// alone. Bad digits raise no error here, so a mistyped vector shows up as a failed check in the
// test that uses it.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// RFC 5769 2.1: a Binding request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME "evtj:h6vY" (its
// padding spaces), MESSAGE-INTEGRITY with the short-term password and FINGERPRINT.
const char* const kSampleRequest = "00010058 2112a442 b7e7a701bc34d686fa87dfae"
                                   "80220010 5354554e 20746573 7420636c 69656e74"
                                   "00240004 6e0001ff"
                                   "80290008 932ff9b1 51263b36"
                                   "00060009 6576746a 3a683676 59202020"
                                   "00080014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2"
                                   "80280004 e57a3bcf";
// RFC 5769 2.2: the IPv4 response, 192.0.2.1:32853.
const char* const kSampleIpv4Response = "0101003c 2112a442 b7e7a701bc34d686fa87dfae"
                                        "8022000b 74657374 20766563 746f7220"
                                        "00200008 0001a147 e112a643"
                                        "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
                                        "80280004 c07d4c96";
// RFC 5769 2.3: the IPv6 response, [2001:db8:1234:5678:11:2233:4455:6677]:32853.
const char* const kSampleIpv6Response = "01010048 2112a442 b7e7a701bc34d686fa87dfae"
                                        "8022000b 74657374 20766563 746f7220"
                                        "00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"
                                        "00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41"
                                        "80280004 c8fb0b4c";
// RFC 5769 2.4: a request with long-term credentials, no FINGERPRINT.
const char* const kSampleLongTermRequest = "00010060 2112a442 78ad3433c6ad72c029da412e"
                                           "00060012 e3839ee3 8388e383 aae38383 e382afe3 82b90000"
                                           "0015001c 662f2f34 39396b39 35346436 4f4c3334 6f4c3946"
                                           "53547679 36347341"
                                           "0014000b 6578616d 706c652e 6f726700"
                                           "00080014 f6702465 6dd64a3e 02b8e071 2e85c9a2 8ca89666";

const QString kShortTermPassword = QStringLiteral("VOgYmcXo6WrTqBz/QlBxDz");
// The user name of 2.4, and its password after SASLprep.
const QString kLongTermUser = QString::fromUtf8("\u30DE\u30C8\u30EA\u30C3\u30AF\u30B9");

// The realm has to equal the REALM attribute inside the 2.4 vector, since user name, realm and
// password all go into the long-term key. The password is passed in its prepared form, so no
// SASLprep step is exercised here.
QByteArray longTermSampleKey()
{
    return stun::longTermKey(kLongTermUser, "example.org", QStringLiteral("TheMatrIX"));
}

// The text must decode to at most the 12 bytes of a transaction id, that is 24 hex digits: the
// copy runs to the end of the decoded bytes and does not look at the size of the target. A shorter
// text would leave zeros at the end.
stun::TransactionId idOf(const char* text)
{
    const QByteArray bytes = hex(text);
    stun::TransactionId id{};
    std::copy(bytes.cbegin(), bytes.cend(), id.begin());
    return id;
}

// Works on its own copy, so the caller's datagram stays whole and can be flipped again at another
// place. The position must lie inside the bytes.
QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data has filled
// in. A failed QVERIFY or QCOMPARE leaves the slot at once, which is why an optional can be
// dereferenced right after the check that it holds a value. The slots share no state, so their
// order does not matter.
class TestTurnCodec : public QObject
{
    Q_OBJECT
private slots:
    // Each vector's MESSAGE-INTEGRITY holds with its key and no other, its FINGERPRINT holds, and one
    // changed bit anywhere breaks both.
    void vectors_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("hasFingerprint");
        const QByteArray shortTerm = stun::shortTermKey(kShortTermPassword);
        QTest::newRow("2.1 request") << hex(kSampleRequest) << shortTerm << true;
        QTest::newRow("2.2 IPv4 response") << hex(kSampleIpv4Response) << shortTerm << true;
        QTest::newRow("2.3 IPv6 response") << hex(kSampleIpv6Response) << shortTerm << true;
        // This vector carries no FINGERPRINT, so its row also covers a message where that check
        // has nothing to hold.
        QTest::newRow("2.4 long-term request") << hex(kSampleLongTermRequest) << longTermSampleKey() << false;
    }
    void vectors()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QByteArray, key);
        QFETCH(bool, hasFingerprint);
        const auto message = stun::parseMessage(datagram);
        QVERIFY(message);
        QVERIFY(stun::integrityValid(*message, key));
        // The added byte must not be zero: HMAC fills a key shorter than its block with zeros, so
        // a key with a zero byte appended would give the same digest and the check would still
        // hold.
        QVERIFY(!stun::integrityValid(*message, key + "x"));
        QCOMPARE(message->fingerprint.has_value(), hasFingerprint);
        // fingerprintValid has to answer false, not true, for a message without the attribute; the
        // 2.4 row depends on that.
        QCOMPARE(stun::fingerprintValid(*message), hasFingerprint);
        // A bit changed in the header's id, in an attribute before MESSAGE-INTEGRITY, in its value.
        for (const qsizetype at : {qsizetype(9), qsizetype(25), message->integrity->offset + 3}) {
            // The changed places avoid the type and length fields, so the message still parses and
            // the checks themselves must notice the change. Byte 9 lies in the id (bytes 8 to 19).
            // Byte 25 is the second value byte of the first attribute, after the 20-byte header
            // and 4 bytes of type and length.
            const auto changed = stun::parseMessage(flipped(datagram, at));
            QVERIFY(changed);
            QVERIFY2(!stun::integrityValid(*changed, key), qPrintable(QString::number(at)));
            if (hasFingerprint)
                QVERIFY(!stun::fingerprintValid(*changed));
        }
    }

    // The builder lays out 2.4 byte for byte (its padding is zeros), and with FINGERPRINT added, a
    // message it builds reads back with both checks holding.
    void builder()
    {
        // The id and the order of the attributes below are the vector's, because the result is
        // compared as a whole.
        stun::MessageBuilder builder(stun::messageType(stun::kMethodBinding, stun::MessageClass::Request),
                                     idOf("78ad3433c6ad72c029da412e"));
        // USERNAME has 18 bytes and takes 2 of padding, REALM has 11 and takes 1. With 4 bytes
        // before each value the length becomes 24 + 32 + 16 + 24 = 96, the 0x60 in the vector's
        // header. MESSAGE-INTEGRITY comes after the other three, since it covers what stands
        // before it.
        builder.add(stun::attribute::kUsername, kLongTermUser.toUtf8())
            .add(stun::attribute::kNonce, "f//499k954d6OL34oL9FSTvy64sA")
            .add(stun::attribute::kRealm, "example.org")
            .addIntegrity(longTermSampleKey());
        QCOMPARE(builder.bytes().toHex(), hex(kSampleLongTermRequest).toHex());

        // Reading bytes() did not close the builder. FINGERPRINT has to be the last attribute, so
        // nothing may be added after this.
        builder.addFingerprint();
        const auto message = stun::parseMessage(builder.bytes());
        QVERIFY(message);
        // The header's length now counts the 8 bytes of FINGERPRINT too (0x68), while the digest
        // was made with 0x60. The check must therefore compute with the length as it stood at the
        // end of MESSAGE-INTEGRITY.
        QVERIFY(stun::integrityValid(*message, longTermSampleKey()));
        QVERIFY(stun::fingerprintValid(*message));
        QCOMPARE(stun::textValue(*message, stun::attribute::kRealm), QByteArray("example.org"));
        QCOMPARE(stun::textValue(*message, stun::attribute::kUsername), kLongTermUser.toUtf8());
    }

    // XOR-MAPPED-ADDRESS of both vectors, and each family written and read back.
    void addresses_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("address");
        QTest::newRow("2.2 IPv4") << hex(kSampleIpv4Response) << QStringLiteral("192.0.2.1");
        QTest::newRow("2.3 IPv6") << hex(kSampleIpv6Response)
                                  << QStringLiteral("2001:db8:1234:5678:11:2233:4455:6677");
    }
    void addresses()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, address);
        const auto message = stun::parseMessage(datagram);
        QVERIFY(message);
        // The port is XORed with the upper half of the magic cookie: 0xa147 ^ 0x2112 = 0x8055 =
        // 32853. An IPv4 address takes the whole cookie: 0xe112a643 ^ 0x2112a442 = 0xc0000201,
        // which is 192.0.2.1.
        const auto endpoint = stun::xorAddress(*message, stun::attribute::kXorMappedAddress);
        QVERIFY(endpoint);
        QCOMPARE(endpoint->address, QHostAddress(address));
        QCOMPARE(endpoint->port, quint16(32853));

        // The vector's own id is needed: an IPv6 address is XORed with the cookie followed by the
        // transaction id, so another id would give other bytes in the comparison below.
        stun::MessageBuilder builder(message->type, message->id);
        // As the sole attribute, its value starts at byte 24, after the header and its own type
        // and length. Values of 8 and 20 bytes need no padding, so the rest of the message from
        // there is exactly the value.
        builder.addXorAddress(turn::attribute::kXorPeerAddress, *endpoint);
        const auto again = stun::parseMessage(builder.bytes());
        // Both sides are optionals, and endpoint is known to hold a value, so a failed read makes
        // this comparison fail too.
        QCOMPARE(stun::xorAddress(*again, turn::attribute::kXorPeerAddress), endpoint);
        // The same bytes as the vector's attribute, under another type.
        QCOMPARE(builder.bytes().mid(24), message->value(stun::attribute::kXorMappedAddress).value());
    }

    // The two class bits sit inside the method's bits, at 0x0010 and 0x0100. An Allocate error is
    // method 0x003 with both class bits set: 0x0003 | 0x0110 = 0x0113.
    void messageTypes_data()
    {
        QTest::addColumn<quint16>("method");
        QTest::addColumn<int>("messageClass");
        QTest::addColumn<quint16>("type");
        QTest::newRow("Binding request")
            << stun::kMethodBinding << int(stun::MessageClass::Request) << quint16(0x0001);
        QTest::newRow("Binding success")
            << stun::kMethodBinding << int(stun::MessageClass::Success) << quint16(0x0101);
        QTest::newRow("Allocate request")
            << turn::kMethodAllocate << int(stun::MessageClass::Request) << quint16(0x0003);
        QTest::newRow("Allocate error")
            << turn::kMethodAllocate << int(stun::MessageClass::Error) << quint16(0x0113);
        QTest::newRow("Refresh success")
            << turn::kMethodRefresh << int(stun::MessageClass::Success) << quint16(0x0104);
        QTest::newRow("Send indication")
            << turn::kMethodSend << int(stun::MessageClass::Indication) << quint16(0x0016);
        QTest::newRow("Data indication")
            << turn::kMethodData << int(stun::MessageClass::Indication) << quint16(0x0017);
        QTest::newRow("CreatePermission request")
            << turn::kMethodCreatePermission << int(stun::MessageClass::Request) << quint16(0x0008);
        QTest::newRow("ChannelBind success")
            << turn::kMethodChannelBind << int(stun::MessageClass::Success) << quint16(0x0109);
        // With every method bit set, the low four stay in place (0x000F), the next three move up
        // by one (0x00E0) and the top five by two (0x3E00). Together with the class bits 0x0110
        // that gives 0x3FFF, with the two top bits still zero.
        QTest::newRow("the highest method")
            << quint16(0xFFF) << int(stun::MessageClass::Error) << quint16(0x3FFF);
    }
    void messageTypes()
    {
        QFETCH(quint16, method);
        QFETCH(int, messageClass);
        QFETCH(quint16, type);
        // The encoder is checked against the table's number, and then both decoders against the
        // same number, so a mistake made alike in both directions would not cancel out.
        QCOMPARE(stun::messageType(method, stun::MessageClass(messageClass)), type);
        QCOMPARE(stun::methodOf(type), method);
        QCOMPARE(int(stun::classOf(type)), messageClass);
    }

    // What parseMessage refuses, and what it reads with care.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<int>("attributes");
        // The cookie and the id, 16 bytes. Each row that uses it puts its own type and length in
        // front.
        const QByteArray header = hex("2112a442 b7e7a701bc34d686fa87dfae");
        QTest::newRow("no attributes") << hex("01010000") + header << true << 0;
        QTest::newRow("short header") << hex("01010000 2112a442 b7e7a701") << false << 0;
        QTest::newRow("no magic cookie") << hex("01010000 2112a443 b7e7a701bc34d686fa87dfae") << false << 0;
        // 0x41 begins with the bits 01, where a STUN message has 00.
        QTest::newRow("top bits set (ChannelData)") << hex("41010000") + header << false << 0;
        QTest::newRow("length past the end") << hex("01010008") + header + hex("00010000") << false << 0;
        // The two bytes announced are really there, so the refusal comes from the length itself
        // and not from missing data.
        QTest::newRow("length not a multiple of 4") << hex("01010002") + header + hex("0000") << false << 0;
        // The message's length covers just the attribute's own 4-byte header, while that header
        // announces 4 bytes of value.
        QTest::newRow("attribute past the length")
            << hex("01010004") + header + hex("00010004") << false << 0;
        // The length of 12 is 4 + 1 + 3 of padding for the first attribute and 4 for the empty
        // second. A parser that did not step over the padding would look for the second one at the
        // wrong place.
        QTest::newRow("padding counted")
            << hex("0101000c") + header + hex("00010001 ff000000 00020000") << true << 2;
        QTest::newRow("bytes after the message are not its")
            << hex("01010004") + header + hex("00010000 deadbeef") << true << 1;
        QTest::newRow("MESSAGE-INTEGRITY of the wrong size")
            << hex("01010008") + header + hex("00080004 00000000") << false << 0;
        // The refusal is for the position, not for the zero checksum: vectors() shows that a
        // message whose FINGERPRINT does not match still parses.
        QTest::newRow("FINGERPRINT not last")
            << hex("01010010") + header + hex("80280004 00000000 00010000 00000000") << false << 0;
        // The length of 32 is 4 + 24 + 4. The expected count of 1 shows that MESSAGE-INTEGRITY
        // itself is not in the list of attributes either. Its zero digest does not matter here,
        // since checking it is left to integrityValid.
        QTest::newRow("attributes after MESSAGE-INTEGRITY do not count")
            << hex("01010020") + header + hex("00010000 00080014") + QByteArray(20, '\0') + hex("00020000")
            << true << 1;
    }
    void parse()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, parsed);
        QFETCH(int, attributes);
        const auto message = stun::parseMessage(datagram);
        QCOMPARE(message.has_value(), parsed);
        if (message)
            QCOMPARE(int(message->attributes.size()), attributes);
    }

    // At most kMaxAttributes are kept, however many a message holds.
    void manyAttributes()
    {
        // A thousand empty attributes take 4,000 bytes, well within the 16-bit length. The surplus
        // is dropped without the message being refused, and the unknown type 0x7000 is kept like
        // others.
        stun::MessageBuilder builder(0x0101, {});
        for (int i = 0; i < 1000; ++i)
            builder.add(0x7000, {});
        const auto message = stun::parseMessage(builder.bytes());
        QVERIFY(message);
        QCOMPARE(int(message->attributes.size()), stun::kMaxAttributes);
    }

    // The hundreds stand in the low three bits of the third byte and the rest in the fourth as a
    // plain number: 0x04 0x26 is 4 * 100 + 38 = 438. A code of 0 in this table means that no error
    // code is read.
    void errorCodes_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("code");
        QTest::newRow("401 Unauthorized") << hex("00000401") + QByteArray("Unauthorized") << 401;
        QTest::newRow("438 Stale Nonce") << hex("00000426") << 438;
        QTest::newRow("486 quota") << hex("00000456") << 486;
        // The low three bits of 0xf8 are zero. Taking the whole byte would give class 248.
        QTest::newRow("reserved bits ignored") << hex("fffff801") << 0; // class 0: none
        // 0x64 is 100, one past the highest number allowed beside a class.
        QTest::newRow("number 100") << hex("00000464") << 0;
        QTest::newRow("class 7") << hex("00000701") << 0;
        QTest::newRow("too short") << hex("000004") << 0;
    }
    void errorCodes()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, code);
        stun::MessageBuilder builder(stun::messageType(turn::kMethodAllocate, stun::MessageClass::Error), {});
        builder.add(stun::attribute::kErrorCode, value);
        const auto error = stun::errorCode(*stun::parseMessage(builder.bytes()));
        // A missing error becomes 0 here, to fit the table's mark for none.
        QCOMPARE(error ? error->code : 0, code);
        // What the builder writes reads back.
        if (code) {
            stun::MessageBuilder again(0x0113, {});
            again.addErrorCode(code, "why");
            QCOMPARE(stun::errorCode(*stun::parseMessage(again.bytes()))->code, code);
        }
    }

    // An Allocate success answer as RFC 8656 lays it out: XOR-RELAYED-ADDRESS 44.100.0.1:49152,
    // XOR-MAPPED-ADDRESS 44.100.0.2:49776, LIFETIME 600.
    void allocateAnswer()
    {
        // The length 0x20 is 12 + 12 + 8. The relayed port is 0xe112 ^ 0x2112 = 0xc000 = 49152,
        // and its address 0x0d76a443 ^ 0x2112a442 = 0x2c640001, which is 44.100.0.1.
        const QByteArray datagram = hex("01030020 2112a442 b7e7a701bc34d686fa87dfae"
                                        "00160008 0001e112 0d76a443"
                                        "00200008 0001e362 0d76a440"
                                        "000d0004 00000258");
        const auto message = stun::parseMessage(datagram);
        QVERIFY(message);
        const turn::Answer answer = turn::readAnswer(*message);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // argument.
        QCOMPARE(answer.relayed, (stun::Endpoint{QHostAddress(QStringLiteral("44.100.0.1")), 49152}));
        QCOMPARE(answer.mapped, (stun::Endpoint{QHostAddress(QStringLiteral("44.100.0.2")), 49776}));
        QCOMPARE(answer.lifetime, quint32(600));
        // What the message does not carry must stay unset, so that a caller can tell a missing
        // attribute from an empty one.
        QVERIFY(!answer.error && !answer.realm && !answer.nonce);
    }

    // A 401 with REALM and NONCE, as the relay answers the first Allocate.
    void unauthenticatedAnswer()
    {
        stun::MessageBuilder builder(stun::messageType(turn::kMethodAllocate, stun::MessageClass::Error), {});
        builder.addErrorCode(401, "Unauthorized").add(stun::attribute::kRealm, "relay.lab.test");
        builder.add(stun::attribute::kNonce, "0123456789abcdef");
        const turn::Answer answer = turn::readAnswer(*stun::parseMessage(builder.bytes()));
        QCOMPARE(answer.error->code, 401);
        QCOMPARE(answer.realm, QByteArray("relay.lab.test"));
        QCOMPARE(answer.nonce, QByteArray("0123456789abcdef"));
        QVERIFY(!answer.relayed && !answer.lifetime);
        // A realm longer than 763 bytes is not taken.
        stun::MessageBuilder tooLong(stun::messageType(turn::kMethodAllocate, stun::MessageClass::Error), {});
        // One byte over the limit, and a multiple of 4, so no padding comes into it. The message
        // itself still parses; the realm alone is left out of the answer.
        tooLong.add(stun::attribute::kRealm, QByteArray(764, 'r'));
        QVERIFY(!turn::readAnswer(*stun::parseMessage(tooLong.bytes())).realm);
    }

    // The Send indication's layout, and a Data indication read back: XOR-PEER-ADDRESS and DATA.
    void indications()
    {
        const stun::TransactionId id = idOf("b7e7a701bc34d686fa87dfae");
        const stun::Endpoint peer{QHostAddress(QStringLiteral("44.100.0.77")), 40000};
        // The length 0x18 is 12 for the peer's address plus 4 + 5 + 3 for DATA, whose own length
        // field says 5 without the padding. The port is 40000 = 0x9c40, and 0x9c40 ^ 0x2112 =
        // 0xbd52.
        QCOMPARE(turn::encodeSendIndication(id, peer, "abcde").toHex(),
                 hex("00160018 2112a442 b7e7a701bc34d686fa87dfae"
                     "00120008 0001bd52 0d76a40f"
                     "00130005 61626364 65000000")
                     .toHex());
        // Built by hand in the relay's place, since a Data indication travels from the relay to
        // the client.
        stun::MessageBuilder data(stun::messageType(turn::kMethodData, stun::MessageClass::Indication), id);
        data.addXorAddress(turn::attribute::kXorPeerAddress, peer).add(turn::attribute::kData, "abcde");
        const auto read = turn::readDataIndication(*stun::parseMessage(data.bytes()));
        QVERIFY(read);
        QCOMPARE(read->peer, peer);
        // The three bytes of padding must not come back as data.
        QCOMPARE(read->data, QByteArray("abcde"));
        // A Send indication is not a Data indication; one without DATA is nothing.
        QVERIFY(!turn::readDataIndication(*stun::parseMessage(turn::encodeSendIndication(id, peer, "x"))));
        stun::MessageBuilder empty(stun::messageType(turn::kMethodData, stun::MessageClass::Indication), id);
        empty.addXorAddress(turn::attribute::kXorPeerAddress, peer);
        QVERIFY(!turn::readDataIndication(*stun::parseMessage(empty.bytes())));
    }

    // The frame is a channel number, a length without padding, and the data. Channels run from
    // 0x4000 to 0x4fff, and the rows stand at both ends and one step outside each.
    void channelData_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("padded") << hex("40000005 6162636465000000") << true << 0x4000 << QByteArray("abcde");
        QTest::newRow("no padding over UDP") << hex("4fff0003 616263") << true << 0x4fff << QByteArray("abc");
        QTest::newRow("empty") << hex("40010000") << true << 0x4001 << QByteArray();
        // The length says 4 and 3 bytes follow. Missing padding is accepted, missing data is not.
        QTest::newRow("length past the end") << hex("40000004 616263") << false << 0 << QByteArray();
        QTest::newRow("channel below the range") << hex("3fff0000") << false << 0 << QByteArray();
        QTest::newRow("channel above the range") << hex("50000000") << false << 0 << QByteArray();
        QTest::newRow("short header") << hex("400000") << false << 0 << QByteArray();
    }
    void channelData()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, decoded);
        QFETCH(int, channel);
        QFETCH(QByteArray, data);
        const auto read = turn::decodeChannelData(frame);
        QCOMPARE(read.has_value(), decoded);
        // The refused rows end here; their channel and data are just fillers.
        if (!read)
            return;
        QVERIFY(turn::isChannelData(frame));
        QCOMPARE(int(read->channel), channel);
        QCOMPARE(read->data, data);
        // The encoder pads even though the decoder does not ask for it: "abc" gives 4 + 3 = 7
        // bytes, padded to 8. The length field still says 3, so the data reads back without the
        // padding.
        const QByteArray written = turn::encodeChannelData(quint16(channel), data);
        QCOMPARE(written.size() % 4, 0);
        QCOMPARE(turn::decodeChannelData(written)->data, data);
    }

    // TURN's values: REQUESTED-TRANSPORT UDP (17), LIFETIME, CHANNEL-NUMBER with its reserved half.
    void values()
    {
        // The protocol number 17 is 0x11 in the first byte; the other three are reserved and zero.
        QCOMPARE(turn::udpTransportValue().toHex(), QByteArray("11000000"));
        QCOMPARE(turn::lifetimeValue(600).toHex(), QByteArray("00000258"));
        QCOMPARE(turn::channelNumberValue(0x4001).toHex(), QByteArray("40010000"));
        // A STUN message begins with the bits 00 and a channel number with 01, so the first byte
        // tells the two apart when they arrive on the same socket.
        QVERIFY(!turn::isChannelData(hex(kSampleRequest)));
    }
};

// The tests need no GUI. The moc file has to be included at the end because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTurnCodec)
#include "test_turn_codec.moc"
