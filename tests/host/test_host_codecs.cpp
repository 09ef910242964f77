// The hosting side's pure parts: the PCP, NAT-PMP and STUN codecs against the layouts of their RFCs,
// SSDP, HTTP and UPnP's messages, the routing table's default route, the address ranges and the
// verdict.

#include "host/address_kind.h"
#include "host/default_gateway.h"
#include "host/http_message.h"
#include "host/natpmp_codec.h"
#include "host/pcp_codec.h"
#include "host/ssdp.h"
#include "host/stun_codec.h"
#include "host/upnp_soap.h"
#include "host/verdict.h"

#include <QTest>

using namespace brindock::host;

// QTest keeps each table cell as a value of a registered metatype, so the project types used as
// columns are declared here, outside any namespace as the macro requires. Verdict and VerdictFacts
// are columns of verdict_data, Transport is one of natPmpRefusal_data.
Q_DECLARE_METATYPE(brindock::host::Verdict)
Q_DECLARE_METATYPE(brindock::host::VerdictFacts)
Q_DECLARE_METATYPE(brindock::host::Transport)

namespace
{

// Lets the expected bytes be written in groups, one per field. fromHex skips characters that are
// not hex digits instead of failing, so a slip in a literal shows up as a shorter array in the
// comparison, not as an error here.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Copies without a length check: the text must not decode to more bytes than a Nonce holds. The
// PCP nonce is 12 bytes, thus 24 hex digits; a shorter text leaves zeros at the end.
pcp::Nonce nonceOf(const char* text)
{
    const QByteArray bytes = hex(text);
    pcp::Nonce nonce{};
    std::copy(bytes.cbegin(), bytes.cend(), nonce.begin());
    return nonce;
}

// The nonce of the request that pcpAnswer() matches against. A row that builds its datagram with
// another one must decode and still not count as the answer.
const char* const kNonce = "0102030405060708090a0b0c";

// A PCP MAP answer as RFC 6887 lays it out (sections 7.2 and 11.1).
QByteArray pcpMapAnswer(quint8 result, const char* nonce, quint8 protocol, quint16 internal, quint16 external,
                        const char* mappedAddress = "00000000000000000000ffff2c640002")
{
    // Version 2, then 0x81: the response bit 0x80 with the MAP opcode 1, then a reserved byte. The
    // result code follows as the fourth byte.
    QByteArray bytes = hex("02 81 00");
    bytes.append(char(result));
    // Lifetime 0x1c20 = 7200 s, which pcpAnswer() checks, then the epoch time 16 and 12 reserved
    // bytes. That ends the 24-byte header; the nonce starts at offset 24 and the protocol number
    // is at 36.
    bytes += hex("00001c20 00000010 000000000000000000000000");
    bytes += hex(nonce);
    bytes.append(char(protocol));
    bytes += hex("000000");
    // Ports go high byte first: 6112 is 0x17e0, so the bytes are 17 e0. With the two ports at 40
    // to 43 and the 16 address bytes after them, the answer is 60 bytes long, and the row cut to
    // 59 relies on that.
    bytes.append(char(internal >> 8)).append(char(internal & 0xff));
    bytes.append(char(external >> 8)).append(char(external & 0xff));
    bytes += hex(mappedAddress);
    return bytes;
}

} // namespace

// Qt Test runs each private slot as a test. A slot with a partner named like it plus _data runs
// once for each row the partner adds, and QFETCH takes the row's cells by column name and type, so
// a column renamed or retyped in one must be changed in the other too. No slot leaves state for
// the next: each builds its own input.
class TestHostCodecs : public QObject
{
    Q_OBJECT
private slots:
    // Compares a whole encoded request with bytes written by hand, so a shifted, swapped or
    // resized field fails even where the decoder would make the same mistake. The second half
    // changes only the transport and the lifetime and looks at the bytes these decide.
    void pcpRequestLayout()
    {
        pcp::MapRequest request;
        request.client = QHostAddress(QStringLiteral("192.168.77.10"));
        request.nonce = nonceOf(kNonce);
        request.transport = Transport::Tcp;
        request.internalPort = 6112;
        request.suggestedExternalPort = 6112;
        request.lifetime = 7200;
        const QByteArray bytes = pcp::encodeMapRequest(request);
        QCOMPARE(bytes.size(), pcp::kMapLength);
        // Both sides are compared as hex text so that a failure prints readable bytes. The client
        // address is written in its IPv4-mapped form: ten zero bytes, ffff, then the four IPv4
        // bytes.
        QCOMPARE(bytes.toHex(), hex("02 01 0000 00001c20"
                                    "00000000000000000000ffff c0a84d0a" // client, IPv4-mapped
                                    "0102030405060708090a0b0c"          // nonce
                                    "06 000000 17e0 17e0"               // TCP, internal and external 6112
                                    "00000000000000000000ffff 00000000")
                                    .toHex());
        request.transport = Transport::Udp;
        request.lifetime = 0;
        // Offset 36 is the 24-byte header plus the 12-byte nonce. The byte there is the IP
        // protocol number: 17 for UDP, where the TCP request above has 6.
        QCOMPARE(quint8(pcp::encodeMapRequest(request)[36]), quint8(17));
        // Bytes 4 to 7 are the lifetime. Zero is how PCP asks for a mapping to be deleted, so it
        // has to go out as zero and not be replaced by a default.
        QCOMPARE(pcp::encodeMapRequest(request).mid(4, 4).toHex(), QByteArray("00000000"));
    }

    // Two questions are kept apart: whether a datagram decodes as an answer, and whether it
    // answers this request. An answer to somebody else's request is well formed, so it has decoded
    // true and answersRequest false. In rows with decoded false the later cells are only fillers,
    // as pcpAnswer() returns before it reads them against anything.
    void pcpAnswer_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<bool>("answersRequest");
        QTest::addColumn<quint8>("version");
        QTest::addColumn<quint8>("result");
        QTest::addColumn<quint16>("external");
        QTest::addColumn<QString>("address");
        QTest::newRow("success") << pcpMapAnswer(0, kNonce, 17, 6112, 6112) << true << true << quint8(2)
                                 << quint8(0) << quint16(6112) << QStringLiteral("44.100.0.2");
        // The suggested port is only a wish. An answer that grants 6113 for 6112 still belongs to
        // the request; it is for the caller to look at externalPort.
        QTest::newRow("another port granted")
            << pcpMapAnswer(0, kNonce, 17, 6112, 6113) << true << true << quint8(2) << quint8(0)
            << quint16(6113) << QStringLiteral("44.100.0.2");
        QTest::newRow("options after it are ignored")
            << pcpMapAnswer(0, kNonce, 17, 6112, 6112) + hex("0200000000") << true << true << quint8(2)
            << quint8(0) << quint16(6112) << QStringLiteral("44.100.0.2");
        // A refusal is decoded like a success and matched to its request in the same way; only the
        // result code tells them apart.
        QTest::newRow("not authorized") << pcpMapAnswer(2, kNonce, 17, 6112, 0) << true << true << quint8(2)
                                        << quint8(2) << quint16(0) << QStringLiteral("44.100.0.2");
        QTest::newRow("another nonce")
            << pcpMapAnswer(0, "ffffffffffffffffffffffff", 17, 6112, 6112) << true << false << quint8(2)
            << quint8(0) << quint16(6112) << QStringLiteral("44.100.0.2");
        QTest::newRow("another protocol")
            << pcpMapAnswer(0, kNonce, 6, 6112, 6112) << true << false << quint8(2) << quint8(0)
            << quint16(6112) << QStringLiteral("44.100.0.2");
        QTest::newRow("another internal port")
            << pcpMapAnswer(0, kNonce, 17, 6113, 6112) << true << false << quint8(2) << quint8(0)
            << quint16(6112) << QStringLiteral("44.100.0.2");
        // The mapping answer stays valid, but an external address that is not IPv4-mapped is left
        // null, which the test compares as an empty string.
        QTest::newRow("IPv6 external address")
            << pcpMapAnswer(0, kNonce, 17, 6112, 6112, "20010db8000000000000000000000001") << true << true
            << quint8(2) << quint8(0) << quint16(6112) << QString();
        // A NAT-PMP router answers a PCP request with its own 8-byte header: version 0, and the
        // result 1 in bytes 2 and 3. It is taken as an answer although it is far below 60 bytes
        // and carries no nonce or port to match; otherwise version 0 could not be told from
        // silence.
        QTest::newRow("NAT-PMP server: unsupported version")
            << hex("0081000100000010") << true << true << quint8(0) << quint8(1) << quint16(0) << QString();
        QTest::newRow("one byte short") << pcpMapAnswer(0, kNonce, 17, 6112, 6112).left(59) << false << false
                                        << quint8(0) << quint8(0) << quint16(0) << QString();
        // Padded to the full 60 bytes so that the length is not what rejects it: the opcode byte
        // is 0x01, without the response bit.
        QTest::newRow("a request, not an answer") << hex("0201") + QByteArray(58, '\0') << false << false
                                                  << quint8(0) << quint8(0) << quint16(0) << QString();
        // Protocol 99 is neither TCP's 6 nor UDP's 17, so there is no Transport to give it and the
        // whole answer is dropped.
        QTest::newRow("unknown protocol") << pcpMapAnswer(0, kNonce, 99, 6112, 6112) << false << false
                                          << quint8(0) << quint8(0) << quint16(0) << QString();
        QTest::newRow("empty") << QByteArray() << false << false << quint8(0) << quint8(0) << quint16(0)
                               << QString();
    }
    // The request holds just the three fields the rows vary: nonce, transport and internal port.
    // Client address, suggested port and lifetime stay at their defaults, so the match must not
    // depend on them.
    void pcpAnswer()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, decoded);
        QFETCH(bool, answersRequest);
        QFETCH(quint8, version);
        QFETCH(quint8, result);
        QFETCH(quint16, external);
        QFETCH(QString, address);
        pcp::MapRequest request;
        request.nonce = nonceOf(kNonce);
        request.transport = Transport::Udp;
        request.internalPort = 6112;
        const auto answer = pcp::decodeMapAnswer(datagram);
        QCOMPARE(answer.has_value(), decoded);
        // has_value() was already compared, so a row that expects no answer ends here as passed,
        // and the dereferences below are reached only with an answer.
        if (!answer)
            return;
        QCOMPARE(pcp::answers(*answer, request), answersRequest);
        QCOMPARE(answer->version, version);
        QCOMPARE(answer->resultCode, result);
        QCOMPARE(answer->externalPort, external);
        QCOMPARE(answer->externalAddress.isNull() ? QString() : answer->externalAddress.toString(), address);
        // Only the datagrams of pcpMapAnswer() have version 2 and carry its lifetime of 7200; the
        // bare NAT-PMP header has none.
        if (version == 2)
            QCOMPARE(answer->lifetime, quint32(7200));
    }

    void pcpRoundTrip()
    {
        // The router's answer repeats the request's MAP fields: a request read back as an answer
        // (response bit set) answers itself.
        pcp::MapRequest request;
        request.client = QHostAddress(QStringLiteral("10.0.0.5"));
        request.nonce = nonceOf("a1a2a3a4a5a6a7a8a9aaabac");
        request.transport = Transport::Tcp;
        // The two ports differ, unlike in pcpRequestLayout(), where both are 6112 and a swap of
        // the fields would go unseen.
        request.internalPort = 40000;
        request.suggestedExternalPort = 40001;
        request.lifetime = 120;
        QByteArray asAnswer = pcp::encodeMapRequest(request);
        // 0x01 becomes 0x81. The request's reserved bytes 2 and 3 are zero, and byte 3 is where an
        // answer has its result code, so the request reads back as a success.
        asAnswer[1] = char(0x81);
        const auto answer = pcp::decodeMapAnswer(asAnswer);
        QVERIFY(answer);
        QVERIFY(pcp::answers(*answer, request));
        QCOMPARE(answer->internalPort, quint16(40000));
        QCOMPARE(answer->externalPort, quint16(40001));
        QCOMPARE(pcp::resultText(2), QStringLiteral("NOT_AUTHORIZED (2)"));
        // A code outside the known names must still give a text with its number, since a router
        // can send any byte.
        QCOMPARE(pcp::resultText(200), QStringLiteral("unknown result (200)"));
    }

    // NAT-PMP has version 0 and no nonce. Its requests are 2 bytes for the address and 12 for a
    // mapping; the address answer is 12 bytes. The checks compare encoded bytes first, then decode
    // one good answer and three that differ from it in one respect each.
    void natPmpLayouts()
    {
        QCOMPARE(natpmp::encodeAddressRequest().toHex(), QByteArray("0000"));
        // The opcode carries the transport: 1 for UDP, 2 for TCP. After two reserved bytes come
        // the internal port, the suggested external port and the lifetime, here 0x17e0 twice and
        // 0x1c20.
        QCOMPARE(natpmp::encodeMappingRequest({Transport::Udp, 6112, 6112, 7200}).toHex(),
                 hex("00 01 0000 17e0 17e0 00001c20").toHex());
        // External port 0 and lifetime 0 together are NAT-PMP's deletion; both zeros must reach
        // the wire unchanged.
        QCOMPARE(natpmp::encodeMappingRequest({Transport::Tcp, 6112, 0, 0}).toHex(),
                 hex("00 02 0000 17e0 0000 00000000").toHex());

        // 0x80 is 128 plus the address request's opcode 0. The result code has 16 bits here, not 8
        // as in PCP, and the epoch time stands between it and the four address bytes.
        const auto address = natpmp::decodeAddressAnswer(hex("00 80 0000 00000010 2c640002"));
        QVERIFY(address);
        QCOMPARE(address->resultCode, quint16(0));
        QCOMPARE(address->externalAddress.toString(), QStringLiteral("44.100.0.2"));
        // In turn: one address byte missing (11 bytes), the opcode of a UDP mapping answer, and
        // version 2 in place of 0.
        QVERIFY(!natpmp::decodeAddressAnswer(hex("00 80 0000 00000010 2c6400")));
        QVERIFY(!natpmp::decodeAddressAnswer(hex("00 81 0000 00000010 2c640002")));
        QVERIFY(!natpmp::decodeAddressAnswer(hex("02 80 0000 00000010 2c640002")));
    }

    // NAT-PMP has no nonce, so an answer is matched by its opcode and internal port alone. The
    // rows change one of these at a time; a different external port or a transport that was not
    // asked for must not be confused with each other.
    void natPmpMappingAnswer_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<bool>("answersUdp6112");
        QTest::addColumn<quint16>("external");
        QTest::addColumn<quint32>("lifetime");
        QTest::newRow("UDP granted") << hex("00 81 0000 00000010 17e0 17e0 00001c20") << true << true
                                     << quint16(6112) << quint32(7200);
        // 0x17e1 is 6113. As with PCP, another external port than the suggested one is still the
        // answer to the request.
        QTest::newRow("UDP, another port") << hex("00 81 0000 00000010 17e0 17e1 00001c20") << true << true
                                           << quint16(6113) << quint32(7200);
        QTest::newRow("TCP's answer") << hex("00 82 0000 00000010 17e0 17e0 00001c20") << true << false
                                      << quint16(6112) << quint32(7200);
        QTest::newRow("another internal port") << hex("00 81 0000 00000010 17e1 17e0 00001c20") << true
                                               << false << quint16(6112) << quint32(7200);
        QTest::newRow("15 bytes") << hex("00 81 0000 00000010 17e0 17e0 00001c") << false << false
                                  << quint16(0) << quint32(0);
        // Zeros bring this address answer to the 16 bytes of a mapping answer, so only the opcode
        // 0x80 is left to reject it.
        QTest::newRow("address answer")
            << hex("00 80 0000 00000010 2c640002 00000000") << false << false << quint16(0) << quint32(0);
        QTest::newRow("version 2") << hex("02 81 0000 00000010 17e0 17e0 00001c20") << false << false
                                   << quint16(0) << quint32(0);
    }
    void natPmpMappingAnswer()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, decoded);
        QFETCH(bool, answersUdp6112);
        QFETCH(quint16, external);
        QFETCH(quint32, lifetime);
        const auto answer = natpmp::decodeMappingAnswer(datagram);
        QCOMPARE(answer.has_value(), decoded);
        if (!answer)
            return;
        // Each row is held against the same request, UDP 6112. The TCP row therefore decodes with
        // the right ports and is turned down by its transport alone.
        QCOMPARE(natpmp::answers(*answer, {Transport::Udp, 6112, 6112, 7200}), answersUdp6112);
        QCOMPARE(answer->externalPort, external);
        QCOMPARE(answer->lifetime, lifetime);
    }

    // A refusal answers the request only with its opcode plus 128: a bare header of another opcode or
    // of the address request (what a flood on 5351 holds) answers nothing.
    void natPmpRefusal_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<Transport>("requested");
        // An int rather than the optional itself, so that -1 can stand for no refusal; the codes
        // are 16-bit and unsigned, so -1 is none of them.
        QTest::addColumn<int>("refusal"); // -1: none
        // A router that refuses may send the 8-byte header without the mapping fields.
        // decodeRefusal() must take it, although decodeMappingAnswer() wants 16 bytes.
        QTest::newRow("unsupported opcode, bare header") << hex("00 81 0005 00000010") << Transport::Udp << 5;
        QTest::newRow("TCP's bare header, UDP asked") << hex("00 82 0005 00000010") << Transport::Udp << -1;
        QTest::newRow("UDP's bare header, TCP asked") << hex("00 81 0002 00000010") << Transport::Tcp << -1;
        QTest::newRow("address answer's header") << hex("00 80 0003 00000010") << Transport::Udp << -1;
        QTest::newRow("unknown opcode, unknown code") << hex("00 93 b3a4 00000010") << Transport::Udp << -1;
        // The long form gives its code too: 0x82 is 128 plus TCP's opcode 2, and TCP was
        // requested, so the code 2 is read from bytes 2 and 3.
        QTest::newRow("whole answer, not authorized")
            << hex("00 82 0002 00000010 17e0 0000 00000000") << Transport::Tcp << 2;
        // The opcode fits, but result 0 is a success, and a success is no refusal. A header this
        // short grants nothing either.
        QTest::newRow("success") << hex("00 81 0000 00000010") << Transport::Udp << -1;
        QTest::newRow("a request") << hex("00 01 0002") << Transport::Udp << -1;
        QTest::newRow("version 2") << hex("02 81 0002") << Transport::Udp << -1;
        // The result code takes bytes 2 and 3, so three bytes are too few to read one.
        QTest::newRow("3 bytes") << hex("00 81 00") << Transport::Udp << -1;
    }
    void natPmpRefusal()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(Transport, requested);
        QFETCH(int, refusal);
        const auto code = natpmp::decodeRefusal(datagram, requested);
        QCOMPARE(code ? int(*code) : -1, refusal);
    }

    void natPmpResultText() { QCOMPARE(natpmp::resultText(2), QStringLiteral("Not Authorized/Refused (2)")); }

    void stunRequestLayout()
    {
        // The twelve id bytes run from b0 to bb and are all different, so a reversed or shifted id
        // would be seen in the comparison.
        stun::TransactionId id{};
        for (std::size_t i = 0; i < id.size(); ++i)
            id[i] = quint8(0xb0 + i);
        // The length field is 0 because STUN counts only what follows the 20-byte header, and this
        // request has no attributes. The fixed cookie 2112a442 comes before the id.
        QCOMPARE(stun::encodeBindingRequest(id).toHex(),
                 hex("0001 0000 2112a442 b0b1b2b3b4b5b6b7b8b9babb").toHex());
    }

    // Rows set three outcomes apart: not an answer to this request (decoded false), an error
    // answer (decoded, success false), and a success, which may still lack a usable address. In
    // the last case the address is null and the port 0.
    void stunAnswer_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("address");
        QTest::addColumn<quint16>("port");
        QTest::addColumn<int>("errorCode");
        // RFC 5769 2.2, the sample IPv4 response: 192.0.2.1:32853 behind SOFTWARE, MESSAGE-INTEGRITY
        // and FINGERPRINT.
        const QByteArray rfc5769 = hex("0101003c 2112a442 b7e7a701bc34d686fa87dfae"
                                       "8022000b 74657374 20766563 746f7220"
                                       "00200008 0001a147 e112a643"
                                       "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
                                       "80280004 c07d4c96");
        // The SOFTWARE value is 11 bytes long but takes 12, so the decoder must step over the
        // padding to find the address. Then the port is a147 xor 2112 = 8055, which is 32853, and
        // the address is e112a643 xor 2112a442 = c0000201, which is 192.0.2.1.
        QTest::newRow("RFC 5769 sample")
            << rfc5769 << true << true << QStringLiteral("192.0.2.1") << quint16(32853) << 0;
        // Cookie and transaction id, without the type and length before them: each row puts its
        // own in front. The id is the one stunAnswer() asks with.
        const QByteArray header = hex("2112a442 b7e7a701bc34d686fa87dfae");
        // This older attribute is not masked, so 1f90 is port 8080 as it stands. It is the
        // fallback when a server sends no XOR-MAPPED-ADDRESS.
        QTest::newRow("MAPPED-ADDRESS only")
            << hex("0101000c") + header + hex("00010008 0001 1f90 2c640002") << true << true
            << QStringLiteral("44.100.0.2") << quint16(8080) << 0;
        // MAPPED-ADDRESS comes first and names a private address, so a decoder that stopped at the
        // first address it found would fail here.
        QTest::newRow("XOR-MAPPED-ADDRESS wins over MAPPED-ADDRESS")
            << hex("01010018") + header + hex("00010008 0001 1f90 0a000001 00200008 0001a147 e112a643")
            << true << true << QStringLiteral("192.0.2.1") << quint16(32853) << 0;
        // Family 2 is IPv6, with a value of 20 bytes instead of 8. The answer counts as a success,
        // but since only IPv4 is taken from it, address and port stay empty.
        QTest::newRow("IPv6 only: no address")
            << hex("01010018") + header + hex("00200014 0002a147 00000000000000000000000000000001") << true
            << true << QString() << quint16(0) << 0;
        // Type 0111 is the Binding error answer. The code is split into a hundreds digit and a
        // remainder: 04 and 14 hex give 4 * 100 + 20 = 420.
        QTest::newRow("error answer 420") << hex("01110008") + header + hex("00090004 00000414") << true
                                          << false << QString() << quint16(0) << 420;
        QTest::newRow("no attributes")
            << hex("01010000") + header << true << true << QString() << quint16(0) << 0;
        // Only the last byte of the id differs, af for ae, so the whole id has to be compared.
        QTest::newRow("another transaction") << hex("01010000 2112a442 b7e7a701bc34d686fa87dfaf") << false
                                             << false << QString() << quint16(0) << 0;
        QTest::newRow("no magic cookie") << hex("01010000 2112a443 b7e7a701bc34d686fa87dfae") << false
                                         << false << QString() << quint16(0) << 0;
        QTest::newRow("a request") << hex("00010000") + header << false << false << QString() << quint16(0)
                                   << 0;
        // The header promises 16 bytes and 12 follow. Reading on by the header's word would go
        // past the datagram.
        QTest::newRow("length past the end") << hex("01010010") + header + hex("00200008 0001a147 e112a643")
                                             << false << false << QString() << quint16(0) << 0;
        // The attribute's 4 + 8 bytes are all in the datagram, but the header declares just 8. The
        // declared length is the bound, not the bytes that happen to be there.
        QTest::newRow("attribute past the length")
            << hex("01010008") + header + hex("00200008 0001a147 e112a643") << false << false << QString()
            << quint16(0) << 0;
        // STUN pads attributes to 4 bytes, so a total of 6 cannot be right, and the datagram is
        // refused before its attributes count.
        QTest::newRow("length not a multiple of 4") << hex("01010006") + header + hex("00200002 0001")
                                                    << false << false << QString() << quint16(0) << 0;
        // Four bytes hold the family and the port but no address. The attribute is ignored as a
        // whole: the port must be 0 too, not the one that could have been read.
        QTest::newRow("short address value") << hex("01010008") + header + hex("00200004 0001a147") << true
                                             << true << QString() << quint16(0) << 0;
    }
    void stunAnswer()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, decoded);
        QFETCH(bool, success);
        QFETCH(QString, address);
        QFETCH(quint16, port);
        QFETCH(int, errorCode);
        const QByteArray idBytes = hex("b7e7a701bc34d686fa87dfae");
        stun::TransactionId id{};
        std::copy(idBytes.cbegin(), idBytes.cend(), id.begin());
        const auto answer = stun::decodeBindingAnswer(datagram, id);
        QCOMPARE(answer.has_value(), decoded);
        if (!answer)
            return;
        QCOMPARE(answer->success, success);
        QCOMPARE(answer->address.isNull() ? QString() : answer->address.toString(), address);
        QCOMPARE(answer->port, port);
        QCOMPARE(answer->errorCode, errorCode);
    }

    // An empty location means that the datagram gives nothing to fetch. Only an HTTP answer with a
    // LOCATION header is of use.
    void ssdpAnswer_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("location");
        const QByteArray miniupnpd =
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
            "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
            "USN: uuid:3d3cec3a::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
            "EXT:\r\nSERVER: Debian/12 UPnP/1.1 MiniUPnPd/2.3.1\r\n"
            "LOCATION: http://192.168.77.1:5000/rootDesc.xml\r\n\r\n";
        QTest::newRow("miniupnpd") << miniupnpd << "http://192.168.77.1:5000/rootDesc.xml";
        // Header names are compared without regard to case, no space is needed after the colon,
        // and a bare newline ends a line as well as a carriage return with one.
        QTest::newRow("lower case, bare newlines")
            << QByteArray("HTTP/1.1 200 OK\nlocation:http://10.0.0.1/igd.xml\n\n")
            << "http://10.0.0.1/igd.xml";
        QTest::newRow("no location") << QByteArray("HTTP/1.1 200 OK\r\nST: x\r\n\r\n") << QString();
        // Has a LOCATION, yet is an announcement nobody asked for: the start line, not the header,
        // decides that it is no answer.
        QTest::newRow("a NOTIFY") << QByteArray("NOTIFY * HTTP/1.1\r\nLOCATION: http://192.168.77.1/\r\n\r\n")
                                  << QString();
        // A search goes to a multicast group, so a search can be what arrives; it must not be read
        // as an answer.
        QTest::newRow("an M-SEARCH") << ssdp::search(ssdp::kGatewayDevice) << QString();
    }
    void ssdpAnswer()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, location);
        const auto answer = ssdp::parseAnswer(datagram);
        QCOMPARE(answer ? answer->location : QString(), location);
    }

    void ssdpSearch()
    {
        // Compared byte for byte: devices can ignore a search whose MAN value lacks its quotes or
        // whose closing empty line is missing.
        QCOMPARE(
            ssdp::search(ssdp::kGatewayDevice),
            QByteArray(
                "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
                "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n"));
    }

    // An SSDP answer may come from anyone on the LAN: the description is fetched only from the
    // gateway, or from the answering device's own private address.
    void descriptionHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the gateway") << "192.168.1.1"
                                     << "192.168.1.1" << true;
        // Who sent the answer does not matter when the address named is the gateway's own.
        QTest::newRow("the gateway, told by another device") << "192.168.1.1"
                                                             << "192.168.1.50" << true;
        QTest::newRow("the sender's own LAN address") << "192.168.1.2"
                                                      << "192.168.1.2" << true;
        // Any device may name the gateway or itself, but not a third machine: otherwise one answer
        // on the LAN could send this host's requests to another.
        QTest::newRow("another LAN address than the sender's") << "192.168.1.3"
                                                               << "192.168.1.2" << false;
        // Host and sender are equal in this row and the next two, so it is the kind of address
        // that rules them out: public, loopback and unspecified are refused even from the device
        // itself.
        QTest::newRow("a public address") << "203.0.113.9"
                                          << "203.0.113.9" << false;
        QTest::newRow("loopback") << "127.0.0.1"
                                  << "127.0.0.1" << false;
        QTest::newRow("unspecified") << "0.0.0.0"
                                     << "0.0.0.0" << false;
    }
    void descriptionHost()
    {
        QFETCH(QString, host);
        QFETCH(QString, sender);
        QFETCH(bool, allowed);
        QCOMPARE(ssdp::descriptionHostAllowed(QHostAddress(host), QHostAddress(QStringLiteral("192.168.1.1")),
                                              QHostAddress(sender)),
                 allowed);
    }

    // parseUrl() takes plain http with an IPv4 address as the host, and fills in what is left out.
    // Rows with parsed false have fillers after it, which url() does not compare.
    void url_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("path");
        QTest::newRow("miniupnpd") << "http://192.168.77.1:5000/rootDesc.xml" << true << "192.168.77.1"
                                   << 5000 << "/rootDesc.xml";
        // Port 80 and the path "/" are filled in, so that the request line built from the result
        // has a path.
        QTest::newRow("no port, no path") << "http://10.0.0.1" << true << "10.0.0.1" << 80 << "/";
        QTest::newRow("query kept") << "http://10.0.0.1/ctl?a=1" << true << "10.0.0.1" << 80 << "/ctl?a=1";
        // The line break stays percent-encoded, with the hex digits in upper case. Decoded, it
        // would end the request line and turn the rest of the path into a header of its own.
        QTest::newRow("line break encoded")
            << "http://10.0.0.1/a%0d%0aHost:x" << true << "10.0.0.1" << 80 << "/a%0D%0AHost:x";
        // No name is looked up: the host must be an address, which is also what
        // descriptionHostAllowed() can be asked about.
        QTest::newRow("a host name") << "http://router.lan:5000/x" << false << "" << 0 << "";
        QTest::newRow("https") << "https://10.0.0.1/x" << false << "" << 0 << "";
        QTest::newRow("user info") << "http://u:p@10.0.0.1/x" << false << "" << 0 << "";
        QTest::newRow("IPv6") << "http://[fe80::1]:5000/x" << false << "" << 0 << "";
        QTest::newRow("port 0") << "http://10.0.0.1:0/x" << false << "" << 0 << "";
        // 99999 is past the largest port, 65535, so the text is refused instead of the port being
        // cut down to 16 bits.
        QTest::newRow("not a URL") << "http://10.0.0.1:99999/x" << false << "" << 0 << "";
    }
    void url()
    {
        QFETCH(QString, text);
        QFETCH(bool, parsed);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, path);
        const auto url = http::parseUrl(text);
        QCOMPARE(url.has_value(), parsed);
        if (!url)
            return;
        QCOMPARE(url->host.toString(), host);
        QCOMPARE(int(url->port), port);
        QCOMPARE(url->path, path);
    }

    // The parser is called again as bytes come in, so it has three results: a response, not enough
    // yet (status 0, malformed false), and malformed, which no further byte can mend. The ended
    // column says whether the connection has closed, which can turn the second into either of the
    // others.
    void httpResponse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ended");
        QTest::addColumn<int>("status"); // 0: not whole (yet)
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("malformed");
        // The length is reached, so the response is whole while the connection is still open;
        // there is no need to wait for the close.
        QTest::newRow("length, whole") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                       << false << 200 << QByteArray("hello") << false;
        QTest::newRow("length, more to come") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel")
                                              << false << 0 << QByteArray() << false;
        // The same bytes as in the row before. Only the close makes the difference: the two
        // missing bytes can no longer come.
        QTest::newRow("length, cut off") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel")
                                         << true << 0 << QByteArray() << true;
        // The chunks of 5 and 6 bytes join to the 11 of "hello world", and the extension after the
        // semicolon is skipped. Status 500 is returned with its body and not treated as a parse
        // failure, because UPnP sends its error codes that way.
        QTest::newRow("chunked")
            << QByteArray("HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\n6;x=1\r\n world\r\n0\r\n\r\n")
            << false << 500 << QByteArray("hello world") << false;
        QTest::newRow("chunked, more to come")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel") << false << 0
            << QByteArray() << false;
        QTest::newRow("chunk size not hex")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << false << 0
            << QByteArray() << true;
        // With neither a length nor chunks the body runs until the connection closes, so the same
        // bytes are a whole response here and an unfinished one in the next row.
        QTest::newRow("to the end") << QByteArray("HTTP/1.0 200 OK\r\n\r\n<xml/>") << true << 200
                                    << QByteArray("<xml/>") << false;
        QTest::newRow("to the end, still open")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\n<xml/>") << false << 0 << QByteArray() << false;
        QTest::newRow("negative length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n")
                                         << false << 0 << QByteArray() << true;
        // 99999999999 does not fit in 32 bits and is far more than will be taken. It is refused
        // from the header alone, without waiting for a body.
        QTest::newRow("huge length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n")
                                     << false << 0 << QByteArray() << true;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << 0 << QByteArray()
                                  << true;
        // The close comes before the empty line that ends the header, so there is not even a
        // status to rely on.
        QTest::newRow("header cut off")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-") << true << 0 << QByteArray() << true;
        // The answer limit holds for every framing, also while the connection is still open.
        const QByteArray past(http::kMaxResponse, 'x');
        // The body alone is as long as the limit, and the 19 bytes before it carry the answer
        // over. It must fail while still open, or a server that keeps sending would be read
        // without end.
        QTest::newRow("no length, past the limit")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n") + past << false << 0 << QByteArray() << true;
        QTest::newRow("no length, past the limit, ended")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n") + past << true << 0 << QByteArray() << true;
        // Each chunk is 6 bytes on the wire for one byte of body. The count gives just over
        // kMaxResponse bytes in total while the body is only about a sixth of that, so the limit
        // has to count the framing and not the body alone.
        QTest::newRow("small chunks past the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") +
                   QByteArray("1\r\nx\r\n").repeated(http::kMaxResponse / 6 + 1)
            << false << 0 << QByteArray() << true;
        // 262144 is 256 * 1024. No body byte has arrived yet: the declared length together with
        // the header is enough to refuse the answer.
        QTest::newRow("length, the answer past the limit")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n\r\n") << false << 0 << QByteArray()
            << true;
        // The response is complete after its two body bytes. What follows is not part of it, so it
        // neither counts towards the limit nor ends up in the body.
        QTest::newRow("length, whole within the limit, more after it")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") + past << false << 200
            << QByteArray("ok") << false;
    }
    void httpResponse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ended);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, malformed);
        // Passed apart from the return value because an empty result alone does not say whether to
        // read on or to give up.
        bool isMalformed = false;
        const auto response = http::parseResponse(bytes, ended, &isMalformed);
        QCOMPARE(response ? response->status : 0, status);
        QCOMPARE(response ? response->body : QByteArray(), body);
        QCOMPARE(isMalformed, malformed);
    }

    void httpRequests()
    {
        const http::Url url{QHostAddress(QStringLiteral("192.168.77.1")), 5000,
                            QStringLiteral("/ctl/IPConn")};
        // The Host header carries the port, and Connection: close has the server end the
        // connection, which is what marks the end of a body sent without a length.
        QCOMPARE(http::get(url),
                 QByteArray("GET /ctl/IPConn HTTP/1.1\r\nHost: 192.168.77.1:5000\r\nConnection: close\r\n"
                            "User-Agent: Brindock UPnP/1.1\r\n\r\n"));
        // The action goes out in quotes, as SOAP 1.1 over HTTP has it, and the length counts the
        // four bytes of "<b/>". endsWith() also pins that the empty line and the body follow the
        // length directly.
        const QByteArray post = http::post(url, "urn:x#Act", "<b/>");
        QVERIFY(post.startsWith("POST /ctl/IPConn HTTP/1.1\r\n"));
        QVERIFY(post.contains("\r\nSOAPAction: \"urn:x#Act\"\r\n"));
        QVERIFY(post.endsWith("\r\nContent-Length: 4\r\n\r\n<b/>"));
    }

    // The description and the answers are read by miniupnpc's parsers.
    void upnpDescription()
    {
        // The WAN connection service lies three devices deep, as in real gateways: the gateway,
        // its WANDevice, and in that the WANConnectionDevice. The types have version 2 here, so
        // the reader must not be tied to version 1.
        const QByteArray xml =
            "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
            "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:2</deviceType><deviceList><device>"
            "<deviceType>urn:schemas-upnp-org:device:WANDevice:2</deviceType><deviceList><device>"
            "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:2</deviceType><serviceList><service>"
            "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>"
            "<controlURL>/ctl/IPConn</controlURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
            "</device></deviceList></device></deviceList></device></root>";
        const auto service =
            upnp::readDescription(xml, QStringLiteral("http://192.168.77.1:5000/rootDesc.xml"));
        QVERIFY(service);
        // The type is kept as the router wrote it, version included, because it is the namespace
        // and the action prefix of later SOAP calls.
        QCOMPARE(service->serviceType, QByteArray("urn:schemas-upnp-org:service:WANIPConnection:2"));
        // The description gives a path only; host and port come from the URL it was fetched from.
        QCOMPARE(service->controlUrl, QStringLiteral("http://192.168.77.1:5000/ctl/IPConn"));
        // Well-formed XML without a WAN connection service gives no result, which is how a media
        // player that answers the search is passed by.
        QVERIFY(!upnp::readDescription("<root><device><deviceType>x</deviceType></device></root>",
                                       QStringLiteral("http://192.168.77.1:5000/rootDesc.xml")));
    }

    void upnpSoap()
    {
        // Arguments keep the order of the list, and an empty value still gets its element:
        // NewRemoteHost is empty for any remote host, and leaving it out would be another call.
        QCOMPARE(
            upnp::soapBody("urn:schemas-upnp-org:service:WANIPConnection:1", "DeletePortMapping",
                           {{"NewRemoteHost", ""}, {"NewExternalPort", "6112"}, {"NewProtocol", "UDP"}}),
            QByteArray("<?xml version=\"1.0\"?>\r\n<s:Envelope "
                       "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
                       "<u:DeletePortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                       "<NewRemoteHost></NewRemoteHost><NewExternalPort>6112</NewExternalPort>"
                       "<NewProtocol>UDP</NewProtocol></u:DeletePortMapping></s:Body></s:Envelope>\r\n"));
        const QByteArray answer =
            "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:GetExternalIPAddressResponse>"
            "<NewExternalIPAddress>44.100.0.2</NewExternalIPAddress>"
            "</u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
        QCOMPARE(upnp::answerValue(answer, "NewExternalIPAddress"), std::optional<QByteArray>("44.100.0.2"));
        // An element that is not there gives nullopt, which differs from an element that is there
        // and empty.
        QCOMPARE(upnp::answerValue(answer, "NewInternalClient"), std::nullopt);
        const QByteArray fault =
            "<s:Envelope><s:Body><s:Fault><detail><UPnPError><errorCode>718</errorCode>"
            "<errorDescription>ConflictInMappingEntry</errorDescription></UPnPError></detail>"
            "</s:Fault></s:Body></s:Envelope>";
        // A fault nests its code several levels down; the same lookup by element name finds it, so
        // errors need no parser of their own.
        QCOMPARE(upnp::answerValue(fault, "errorCode"), std::optional<QByteArray>("718"));
        QCOMPARE(upnp::errorText(718), QStringLiteral("ConflictInMappingEntry (718)"));
        // For a code in the table the table's name is used, so the text stays the same whatever
        // words a router picks.
        QCOMPARE(upnp::errorText(718, "Conflict"), QStringLiteral("ConflictInMappingEntry (718)"));
        // Below 1 a code is miniupnpc's own in its table, never a router's: the router's words count.
        QCOMPARE(upnp::errorText(-5, " Out of memory "),
                 QStringLiteral("the router answered error -5: Out of memory"));
        QCOMPARE(upnp::errorText(-5), QStringLiteral("the router answered error -5"));
        // A positive code missing from the table falls back to the router's description too, with
        // the number kept beside it.
        QCOMPARE(upnp::errorText(799, "Busy"), QStringLiteral("the router answered error 799: Busy"));
    }

    void procNetRoute()
    {
        const QByteArray header =
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
        // The kernel prints addresses as hex of the number in memory, so on a little-endian
        // machine the bytes read backwards: 014DA8C0 is c0 a8 4d 01, or 192.168.77.1. Flags 0003
        // are up (1) plus gateway (2). The second line is the subnet's own route, not a default
        // one.
        const auto one =
            parseProcNetRoute(header + "eth0\t00000000\t014DA8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                       "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
        QVERIFY(one);
        QCOMPARE(one->address.toString(), QStringLiteral("192.168.77.1"));
        QCOMPARE(one->interfaceName, QStringLiteral("eth0"));
        // Two default routes: the lower metric wins; a route that is down or has no gateway does not count.
        const auto two =
            parseProcNetRoute(header + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                       "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                       "eth1\t00000000\t0200000A\t0002\t0\t0\t1\t00000000\t0\t0\t0\n"
                                       "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n");
        // eth1 with metric 1 and tun0 with metric 0 would both beat eth0's 100. They lose by their
        // flags: 0002 lacks the up bit and 0001 lacks the gateway bit. Of the two that remain, 100
        // wins over 600.
        QVERIFY(two);
        QCOMPARE(two->address.toString(), QStringLiteral("10.0.0.1"));
        QCOMPARE(two->interfaceName, QStringLiteral("eth0"));
        // None of these may yield a gateway: a table with only a subnet route, a default route
        // whose destination is not hex, and no table at all. The unreadable line is skipped rather
        // than read as zero, which would make it a default route.
        QVERIFY(!parseProcNetRoute(header + "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"));
        QVERIFY(!parseProcNetRoute(header + "eth0\tzz\t014DA8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"));
        QVERIFY(!parseProcNetRoute(QByteArray()));
    }

    // The system's own table (Linux: /proc/net/route; Windows, also under Wine: the IP helper's). The
    // test's private namespace has only loopback, so no default route: that is said, not guessed.
    void systemDefaultGateway()
    {
        QString problem;
        const auto gateway = findDefaultGateway(&problem);
        // The outcome depends on where the test runs, so both are accepted. With a gateway, the
        // system must also name a local address to reach it from; without one, the reason must be
        // the missing route and not a failure to read the table.
        if (gateway) {
            // Run without a namespace of its own: the machine's gateway is reachable from here.
            QVERIFY(!localAddressTowards(gateway->address).isNull());
            return;
        }
        QVERIFY2(problem.contains(QStringLiteral("no default route")), qPrintable(problem));
        // Even without a default route the loopback address is reachable, and the way to it starts
        // at itself.
        QCOMPARE(localAddressTowards(QHostAddress(QStringLiteral("127.0.0.1"))).toString(),
                 QStringLiteral("127.0.0.1"));
    }

    // Each range is tried at its edges, since an off-by-one in the mask shows only there. A /12
    // fixes the upper four bits of the second byte, so 172.16/12 runs from 16 to 31 and 32 is
    // outside. A /10 fixes two, so 100.64/10 runs from 64 to 127, with 63 and 128 outside.
    void privateOrShared_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("expected");
        QTest::newRow("10/8") << "10.20.30.40" << true;
        QTest::newRow("172.16/12 low") << "172.16.0.1" << true;
        QTest::newRow("172.16/12 high") << "172.31.255.255" << true;
        QTest::newRow("just past 172.16/12") << "172.32.0.1" << false;
        QTest::newRow("192.168/16") << "192.168.1.1" << true;
        QTest::newRow("100.64/10 low") << "100.64.0.1" << true;
        QTest::newRow("100.64/10 high") << "100.127.255.254" << true;
        QTest::newRow("just past 100.64/10") << "100.128.0.1" << false;
        QTest::newRow("just before 100.64/10") << "100.63.255.255" << false;
        // Link-local and unspecified addresses count as private here: a router that reports one
        // cannot be reached at it from the internet.
        QTest::newRow("link-local") << "169.254.3.4" << true;
        QTest::newRow("unspecified") << "0.0.0.0" << true;
        QTest::newRow("public") << "203.0.113.7" << false;
        QTest::newRow("the lab's internet") << "44.100.0.2" << false;
        // The ranges are IPv4's, so an IPv6 address is in none of them.
        QTest::newRow("IPv6") << "2001:db8::1" << false;
    }
    void privateOrShared()
    {
        QFETCH(QString, address);
        QFETCH(bool, expected);
        QCOMPARE(isPrivateOrShared(QHostAddress(address)), expected);
    }

    // What a STUN server may name as this machine's address: one a host can have (a private one too:
    // a STUN server on the LAN sees that), not 0.0.0.0/8, loopback, multicast, the reserved 240/4 or
    // broadcast, in their IPv4-mapped IPv6 forms neither.
    void hostAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("expected");
        QTest::newRow("public") << "44.100.0.2" << true;
        QTest::newRow("private") << "192.168.1.7" << true;
        QTest::newRow("shared") << "100.64.0.1" << true;
        QTest::newRow("link-local") << "169.254.3.4" << true;
        QTest::newRow("below multicast") << "223.255.255.255" << true;
        // A mapped address is judged by the IPv4 address inside it, so this one is accepted and
        // the mapped forms further down are refused, while a true IPv6 address is refused
        // outright.
        QTest::newRow("mapped public") << "::ffff:44.100.0.2" << true;
        QTest::newRow("unspecified") << "0.0.0.0" << false;
        QTest::newRow("this network") << "0.1.2.3" << false;
        QTest::newRow("loopback") << "127.0.0.1" << false;
        QTest::newRow("loopback, other") << "127.255.0.9" << false;
        QTest::newRow("multicast") << "224.0.0.251" << false;
        QTest::newRow("multicast, last") << "239.255.255.250" << false;
        QTest::newRow("reserved") << "240.0.0.1" << false;
        QTest::newRow("broadcast") << "255.255.255.255" << false;
        QTest::newRow("mapped unspecified") << "::ffff:0.0.0.0" << false;
        QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << false;
        QTest::newRow("mapped multicast") << "::ffff:224.0.0.1" << false;
        QTest::newRow("mapped broadcast") << "::ffff:255.255.255.255" << false;
        QTest::newRow("IPv6") << "2001:db8::1" << false;
        QTest::newRow("null") << "" << false;
    }
    void hostAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, expected);
        QCOMPARE(isHostIpv4Address(QHostAddress(address)), expected);
    }

    // Starts from facts where everything went well; each case copies them, or an earlier case, and
    // changes only what it is about. The textPart is a piece of the message, not all of it. An
    // empty joinAddress means that there is nothing to give to joiners, and joinCondition is what
    // must hold for the address to work.
    void verdict_data()
    {
        QTest::addColumn<VerdictFacts>("facts");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<QString>("textPart");
        QTest::addColumn<QString>("joinAddress");
        QTest::addColumn<QString>("joinCondition");
        const QString forwarded = QStringLiteral("if you have forwarded UDP and TCP 6112 to this machine");
        const QString noOtherNat = QStringLiteral("if no other NAT is in front of the router");
        // The base of most cases. The router's external address and the one STUN saw are the same,
        // and that agreement is what makes the verdict Reachable with no condition attached.
        VerdictFacts mapped;
        mapped.gatewayFound = true;
        mapped.localAddress = QStringLiteral("192.168.1.10");
        mapped.routerAnswered = true;
        mapped.bothMapped = true;
        mapped.routerExternal = QHostAddress(QStringLiteral("203.0.113.7"));
        mapped.stunAnswered = true;
        mapped.publicAddress = QHostAddress(QStringLiteral("203.0.113.7"));
        QTest::newRow("reachable") << mapped << Verdict::Reachable << "Joiners type 203.0.113.7"
                                   << "203.0.113.7"
                                   << "";

        VerdictFacts cgnat = mapped;
        cgnat.routerExternal = QHostAddress(QStringLiteral("100.72.1.2"));
        QTest::newRow("router's address shared") << cgnat << Verdict::BehindAnotherNat << "100.72.1.2"
                                                 << ""
                                                 << "";
        // A private external address proves the second NAT by itself, so the verdict has to hold
        // without a STUN answer to compare with.
        VerdictFacts secondRouter = mapped;
        secondRouter.routerExternal = QHostAddress(QStringLiteral("192.168.0.20"));
        secondRouter.stunAnswered = false;
        QTest::newRow("router's address private, no STUN")
            << secondRouter << Verdict::BehindAnotherNat << "behind another NAT"
            << ""
            << "";
        // Neither address is private here, so only the comparison can show the second NAT: the
        // router names one address and the internet sees another.
        VerdictFacts differs = mapped;
        differs.routerExternal = QHostAddress(QStringLiteral("45.100.0.2"));
        QTest::newRow("STUN sees another address")
            << differs << Verdict::BehindAnotherNat << "the internet sees this machine as 203.0.113.7"
            << ""
            << "";
        // Without STUN nothing confirms the router's word. Its address is still offered, but under
        // the condition that no other NAT stands in front.
        VerdictFacts noStun = mapped;
        noStun.stunAnswered = false;
        noStun.publicAddress.clear();
        QTest::newRow("no STUN answer")
            << noStun << Verdict::NoStunAnswer << "Joiners type 203.0.113.7 \u2014 " + noOtherNat + "."
            << "203.0.113.7" << noOtherNat;
        // No router answered, so the address can only come from STUN, and it works only once the
        // ports are forwarded by hand. The same facts make two rows, each looking at another part
        // of the message.
        VerdictFacts silent = mapped;
        silent.routerAnswered = false;
        silent.bothMapped = false;
        silent.routerExternal.clear();
        QTest::newRow("no router answer")
            << silent << Verdict::NoRouterAnswer << "Forward UDP and TCP 6112 to this machine (192.168.1.10)"
            << "203.0.113.7" << forwarded;
        QTest::newRow("no router answer: what to give if forwarded by hand")
            << silent << Verdict::NoRouterAnswer << "Joiners type 203.0.113.7 \u2014 " + forwarded + "."
            << "203.0.113.7" << forwarded;
        // Changing silent here does not touch the rows above: each row stored its own copy of the
        // facts. Now neither source gives an address, so only the advice to forward is left.
        silent.stunAnswered = false;
        silent.publicAddress.clear();
        QTest::newRow("no router answer, no STUN answer")
            << silent << Verdict::NoRouterAnswer << "Forward UDP and TCP 6112"
            << ""
            << "";
        // Copied from silent after its STUN facts were cleared. A mapping on a device that is not
        // the gateway counts for nothing: the verdict stays NoRouterAnswer, and the text names
        // both addresses so that the user can see why.
        VerdictFacts otherDevice = silent;
        otherDevice.gateway = QStringLiteral("192.168.1.1");
        otherDevice.otherDevice = QStringLiteral("192.168.1.50");
        QTest::newRow("a device that is not the router mapped")
            << otherDevice << Verdict::NoRouterAnswer
            << "A UPnP device at 192.168.1.50 answered and said it opened the port, but it is not the router "
               "(the default gateway is 192.168.1.1)"
            << ""
            << "";
        // The public address is known and confirmed, yet none is offered: the port on it leads to
        // the other machine, so joiners would arrive there.
        VerdictFacts taken = mapped;
        taken.bothMapped = false;
        taken.portTaken = true;
        taken.holder = QStringLiteral("192.168.1.23");
        QTest::newRow("taken, holder known")
            << taken << Verdict::PortTaken << "another machine, 192.168.1.23,"
            << ""
            << "";
        taken.holder.clear();
        QTest::newRow("taken, holder unknown")
            << taken << Verdict::PortTaken << "mapped on the router to another machine"
            << ""
            << "";
        // Unlike a taken port, a refusal leaves the port free to be forwarded by hand, so the
        // address is given with that condition.
        VerdictFacts refused = mapped;
        refused.bothMapped = false;
        refused.routerRefusal = QStringLiteral("PCP: NOT_AUTHORIZED (2)");
        QTest::newRow("refused") << refused << Verdict::Failed << "PCP: NOT_AUTHORIZED (2)"
                                 << "203.0.113.7" << forwarded;
        // With no STUN answer the router's own external address takes its place, as it is public;
        // the case after it makes that address private and the offer disappears.
        refused.stunAnswered = false;
        refused.publicAddress.clear();
        QTest::newRow("refused, no STUN answer: the router's address")
            << refused << Verdict::Failed << "Joiners type 203.0.113.7 \u2014 " + forwarded + "."
            << "203.0.113.7" << forwarded;
        refused.routerExternal = QHostAddress(QStringLiteral("10.1.2.3"));
        QTest::newRow("refused, no STUN answer, the router's address private")
            << refused << Verdict::Failed << "did not open UDP and TCP 6112"
            << ""
            << "";
        // An unusable STUN answer is treated as none, with the same verdict, address and condition
        // as noStun. Only the message differs, as it repeats the reason.
        VerdictFacts unusableStun = noStun;
        unusableStun.stunUnusable = QStringLiteral("it named 0.0.0.0, an address no host can have");
        QTest::newRow("STUN answer unusable")
            << unusableStun << Verdict::NoStunAnswer
            << "the STUN server's answer was unusable (it named 0.0.0.0, an address no host can have)"
            << "203.0.113.7" << noOtherNat;
        // Built from default facts, not from mapped: without a gateway nothing later has run, and
        // the reason from the route lookup is passed on in the text.
        VerdictFacts noGateway;
        noGateway.gatewayProblem = QStringLiteral("no default route in /proc/net/route");
        QTest::newRow("no gateway") << noGateway << Verdict::Failed << "no default route"
                                    << ""
                                    << "";
        // The ports are mapped, but with no address from the router there is nothing to compare
        // STUN's with. STUN's address is offered, on the condition that the router is the only
        // NAT.
        VerdictFacts unknownExternal = mapped;
        unknownExternal.routerExternal.clear();
        QTest::newRow("router did not say its address")
            << unknownExternal << Verdict::Failed << "did not say its external address"
            << "203.0.113.7" << noOtherNat;
    }
    void verdict()
    {
        QFETCH(VerdictFacts, facts);
        QFETCH(Verdict, verdict);
        QFETCH(QString, textPart);
        QFETCH(QString, joinAddress);
        QFETCH(QString, joinCondition);
        const VerdictOutcome outcome = decideVerdict(facts);
        QCOMPARE(outcome.verdict, verdict);
        // The whole message is printed on failure, because contains() alone would only say that
        // the part was not found.
        QVERIFY2(outcome.text.contains(textPart), qPrintable(outcome.text));
        QCOMPARE(outcome.joinAddress, joinAddress);
        QCOMPARE(outcome.joinCondition, joinCondition);
    }
};

// Runs the tests under a core application, so no display is needed. The class with Q_OBJECT is
// defined in this source file and not in a header, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestHostCodecs)
#include "test_host_codecs.moc"
