// The codec of the meeting messages: each message comes back as it was written, every cut of it and
// every field out of its bounds is dropped, and candidates keep their values.
#include "link/candidate.h"
#include "link/meeting_message.h"
#include "link/meeting_seal.h"

#include <QTest>

using namespace brindock::link;

// Drives the meeting message codec from Qt Test tables. Small builders make well-formed
// announcements, offers and answers; the table functions then take such a message and bend one
// part of it. Good messages go through encode and decode and must compare equal. Broken ones take
// two routes: bad field values are given to the encoder, and since it yields no bytes for them,
// the decoder's cases are made by patching bytes that were encoded from a good message. The
// metatype declaration lets a message be stored in a table column.
Q_DECLARE_METATYPE(MeetingMessage)

namespace
{

Candidate candidate(const char* address, quint16 port, Candidate::Kind kind, quint16 localPreference = 65535)
{
    return {QHostAddress(QString::fromLatin1(address)), port, kind, candidatePriority(kind, localPreference)};
}

QList<Candidate> someCandidates(int n)
{
    QList<Candidate> out;
    for (int i = 0; i < n; ++i) {
        if (i % 2)
            out.append(candidate("2001:db8::5", quint16(40000 + i), Candidate::Kind::Host, quint16(i)));
        else
            out.append({QHostAddress(quint32(0x2c640000 + i)), quint16(50000 + i), Candidate::Kind(i % 4),
                        quint32(i)});
    }
    return out;
}

QByteArray id(char fill)
{
    return QByteArray(kIdBytes, fill);
}

HostAnnouncement announcement(int candidates = 3)
{
    return {kLinkProtocolVersion, QByteArray(kFingerprintBytes, '\xab'), id('s'), someCandidates(candidates)};
}

// The credentials sit at the lower bounds, a ufrag of 4 characters and a password of 22, and
// include + and /, the two ice-chars that are neither letter nor digit. The time needs more than
// 32 bits, so a narrowed field would fail the round trip.
JoinerOffer offer(int candidates = 3)
{
    return {
        id('j'), id('s'), 1798675200123ull, someCandidates(candidates), {"ab+/", "0123456789abcdefghij+/"}};
}

// The credentials are made anew on every call, so two answers do not compare equal; keep one in a
// variable to compare against it. The emptiness check is needed because last() may not be called
// on an empty list.
HostAnswer answer(int candidates = 3)
{
    QList<Candidate> list = someCandidates(candidates);
    if (!list.isEmpty())
        list.last() = candidate("45.100.0.7", 49152, Candidate::Kind::Relayed, 10);
    return {id('j'), list, makeCheckCredentials()};
}

} // namespace

class TestMeetingMessage : public QObject
{
    Q_OBJECT
private slots:
    void candidatePriorities()
    {
        // RFC 8445 §5.1.2.1 with its recommended type preferences.
        QCOMPARE(candidatePriority(Candidate::Kind::Host, 65535), (126u << 24) + (65535u << 8) + 255);
        // With local preference 0 only the type and component terms remain: 100 * 2^24 + (256 - 1)
        // = 1677721855.
        QCOMPARE(candidatePriority(Candidate::Kind::ServerReflexive, 0), (100u << 24) + 255);
        QCOMPARE(candidatePriority(Candidate::Kind::Relayed, 65535, 2), (65535u << 8) + 254);
        // Direct kinds before the relay whatever their local preference; a router's mapping before
        // what a STUN server saw.
        QVERIFY(candidatePriority(Candidate::Kind::Relayed, 65535) <
                candidatePriority(Candidate::Kind::ServerReflexive, 0));
        // The lower kind gets the largest local preference and the higher kind the smallest. Local
        // preference and component together stay below 2^24, so they cannot make up for one step
        // of type preference.
        QVERIFY(candidatePriority(Candidate::Kind::ServerReflexive, 65535) <
                candidatePriority(Candidate::Kind::Mapped, 0));
        QVERIFY(candidatePriority(Candidate::Kind::Mapped, 65535) <
                candidatePriority(Candidate::Kind::Host, 0));
    }

    void candidateText_data()
    {
        QTest::addColumn<Candidate>("candidate");
        QTest::addColumn<QString>("text");
        QTest::newRow("IPv4") << candidate("192.0.2.1", 6112, Candidate::Kind::Host) << "host 192.0.2.1:6112";
        QTest::newRow("IPv6") << candidate("2001:db8::1", 49152, Candidate::Kind::Relayed)
                              << "relayed [2001:db8::1]:49152";
        QTest::newRow("IPv4-mapped") << candidate("::ffff:44.100.0.9", 3478, Candidate::Kind::ServerReflexive)
                                     << "reflexive 44.100.0.9:3478";
        QTest::newRow("mapped") << candidate("44.100.0.2", 1, Candidate::Kind::Mapped)
                                << "mapped 44.100.0.2:1";
    }
    void candidateText()
    {
        // The fetched variable hides the helper function candidate() within this test.
        QFETCH(Candidate, candidate);
        QFETCH(QString, text);
        QCOMPARE(candidate.toString(), text);
    }

    void roundTrips_data()
    {
        QTest::addColumn<MeetingMessage>("message");
        // The empty list, a single entry and the largest count allowed.
        for (const int n : {0, 1, kMaxCandidates}) {
            QTest::addRow("announcement, %d candidates", n) << MeetingMessage(announcement(n));
            QTest::addRow("offer, %d candidates", n) << MeetingMessage(offer(n));
            QTest::addRow("answer, %d candidates", n) << MeetingMessage(answer(n));
        }
        // Both credentials at their upper length and all 64 bits of the time set, to try the size
        // bounds checked in roundTrips.
        JoinerOffer longest = offer(kMaxCandidates);
        longest.credentials = {QByteArray(kMaxUfragLength, 'u'), QByteArray(kMaxPasswordLength, '/')};
        longest.sentAtMs = ~0ull;
        QTest::newRow("offer, longest fields") << MeetingMessage(longest);
        HostAnnouncement v6 = announcement(0);
        v6.candidates = {candidate("::ffff:44.100.0.9", 3478, Candidate::Kind::ServerReflexive),
                         candidate("2001:db8:1::2", 65535, Candidate::Kind::Mapped)};
        v6.protocolVersion = 7;
        QTest::newRow("announcement, IPv6 and IPv4-mapped") << MeetingMessage(v6);
        for (const HostRelay relay : {HostRelay::Allocated, HostRelay::Failing}) {
            HostAnswer r = answer();
            r.relay = relay;
            QTest::addRow("answer, relay %d", int(relay)) << MeetingMessage(r);
        }
    }
    void roundTrips()
    {
        QFETCH(MeetingMessage, message);
        const auto bytes = encodeMeetingMessage(message);
        QVERIFY(bytes);
        QVERIFY(bytes->size() <= kMaxMessageBytes);
        // It fits one sealed message.
        QVERIFY(bytes->size() + kSealNonceBytes + kSealTagBytes <= kMaxSealedBytes);
        const auto decoded = decodeMeetingMessage(*bytes);
        QVERIFY(decoded);
        QVERIFY(*decoded == message);
        // Every cut is dropped, and so is a byte more.
        for (qsizetype n = 0; n < bytes->size(); ++n)
            QVERIFY2(!decodeMeetingMessage(bytes->left(n)), qPrintable(QStringLiteral("cut at %1").arg(n)));
        QVERIFY(!decodeMeetingMessage(*bytes + '\0'));
        // Another form number or type.
        for (const int at : {0, 1})
            for (const char value : {'\0', '\4', '\xff'}) {
                // Starts from the good bytes every time, so only one byte is wrong in what is
                // decoded.
                QByteArray changed = *bytes;
                changed[at] = value;
                QVERIFY(!decodeMeetingMessage(changed));
            }
    }

    // What the writer refuses, each a rule the reader holds too.
    void refusesFieldsOutOfBounds_data()
    {
        QTest::addColumn<MeetingMessage>("message");
        // The message is built again before the next change; otherwise a row would carry the
        // earlier fault too and could pass for the wrong reason.
        HostAnnouncement a = announcement();
        a.fingerprint.chop(1);
        QTest::newRow("short fingerprint") << MeetingMessage(a);
        a = announcement();
        a.hostSessionId += 'x';
        QTest::newRow("long session id") << MeetingMessage(a);
        a = announcement(kMaxCandidates + 1);
        QTest::newRow("17 candidates") << MeetingMessage(a);
        a = announcement();
        a.candidates[1].port = 0;
        QTest::newRow("port 0") << MeetingMessage(a);
        a = announcement();
        a.candidates[0].address = QHostAddress::AnyIPv4;
        QTest::newRow("any address") << MeetingMessage(a);
        a = announcement();
        a.candidates[0].address = QHostAddress();
        QTest::newRow("no address") << MeetingMessage(a);
        JoinerOffer o = offer();
        o.joinerId.clear();
        QTest::newRow("no joiner id") << MeetingMessage(o);
        o = offer();
        o.credentials.ufrag = "abc";
        QTest::newRow("ufrag of 3") << MeetingMessage(o);
        o = offer();
        o.credentials.ufrag = QByteArray(kMaxUfragLength + 1, 'a');
        QTest::newRow("ufrag too long") << MeetingMessage(o);
        o = offer();
        o.credentials.password = QByteArray(kMinPasswordLength - 1, 'a');
        QTest::newRow("password of 21") << MeetingMessage(o);
        o = offer();
        // 23 characters, a length the codec takes, so the colon alone is the reason for refusal.
        o.credentials.password = QByteArray(kMinPasswordLength, 'a') + ':';
        QTest::newRow("password not ice-chars") << MeetingMessage(o);
        o = offer();
        // The explicit length keeps the zero byte and the d; without it the string would end after
        // "ab" and fail for being short.
        o.credentials.ufrag = QByteArray("ab\0d", 4);
        QTest::newRow("ufrag with a zero") << MeetingMessage(o);
        HostAnswer r = answer();
        r.candidates[0].kind = Candidate::Kind(4);
        QTest::newRow("unknown kind") << MeetingMessage(r);
        r = answer();
        r.relay = HostRelay(3);
        QTest::newRow("unknown relay state") << MeetingMessage(r);
    }
    void refusesFieldsOutOfBounds()
    {
        QFETCH(MeetingMessage, message);
        QVERIFY(!encodeMeetingMessage(message));
    }

    // The same rules on reading: a good message with one field changed past its rule is dropped.
    void dropsMalformedBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = *encodeMeetingMessage(announcement(1));
        // Layout: form, type, version, 32 fingerprint (length first), 16 session id (length first),
        // count, then kind, family, 4 address, 2 port, 4 priority.
        const qsizetype fingerprintLength = 3;
        // 3 + 1 + 32 + 1 + 16 = 53, so the kind is at 54, the family at 55, the address at 56 to
        // 59 and the port at 60 and 61. A change to the layout must be followed here, or the rows
        // patch other fields than they name.
        const qsizetype count = 3 + 1 + kFingerprintBytes + 1 + kIdBytes;
        const qsizetype kind = count + 1;
        auto changed = [&](qsizetype at, char value) {
            QByteArray bytes = good;
            bytes[at] = value;
            return bytes;
        };
        QTest::newRow("fingerprint length 31") << changed(fingerprintLength, char(kFingerprintBytes - 1));
        QTest::newRow("fingerprint length 255") << changed(fingerprintLength, '\xff');
        // The count itself is allowed; the bytes run out when the second candidate is read.
        QTest::newRow("count 2 with one candidate") << changed(count, '\2');
        QTest::newRow("count 17") << changed(count, char(kMaxCandidates + 1));
        QTest::newRow("kind 4") << changed(kind, '\4');
        QTest::newRow("family 5") << changed(kind + 1, '\5');
        QTest::newRow("family 6 with 4 bytes") << changed(kind + 1, '\6');
        QByteArray port0 = good;
        // Both port bytes have to be cleared: 50000 is 0xc350, and one byte left over would still
        // be a valid port.
        port0[kind + 6] = 0;
        port0[kind + 7] = 0;
        QTest::newRow("port 0") << port0;
        QByteArray any = good;
        for (int i = 0; i < 4; ++i)
            any[kind + 2 + i] = 0;
        QTest::newRow("address 0.0.0.0") << any;
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("over the bound") << good + QByteArray(kMaxMessageBytes, '\0');
        // An offer ends with its password, so the last byte is a password character and the length
        // stays right.
        const QByteArray offerBytes = *encodeMeetingMessage(offer(0));
        QByteArray badChar = offerBytes;
        badChar[offerBytes.size() - 1] = '=';
        QTest::newRow("password not ice-chars") << badChar;
        // The answer's last byte is where its relay stands.
        QByteArray relay = *encodeMeetingMessage(answer());
        // Counted from the end, so the candidates and random credentials before it do not matter.
        relay[relay.size() - 1] = '\3';
        QTest::newRow("relay state 3") << relay;
    }
    void dropsMalformedBytes()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!decodeMeetingMessage(bytes));
    }

    void randomValues()
    {
        const QByteArray a = makeRandomId();
        QCOMPARE(a.size(), kIdBytes);
        QVERIFY(a != makeRandomId());
        const CheckCredentials c = makeCheckCredentials();
        // Both lengths lie within what the codec accepts, 24 being above the password's minimum of
        // 22.
        QCOMPARE(c.ufrag.size(), 8);
        QCOMPARE(c.password.size(), 24);
        QVERIFY(c != makeCheckCredentials());
        // What is made is what the codec takes.
        HostAnswer r = answer();
        r.credentials = c;
        QVERIFY(encodeMeetingMessage(r));
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestMeetingMessage)
#include "test_meeting_message.moc"
