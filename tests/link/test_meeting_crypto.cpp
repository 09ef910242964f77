// The topics and keys derived from the code, and the sealing of the meeting messages.
#include "link/join_code.h"
#include "link/meeting_keys.h"
#include "link/meeting_seal.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <sodium.h>

using namespace brindock::link;

Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace
{

CodeKeys keysOf(const QString& text)
{
    const auto code = readJoinCode(text);
    return code ? deriveCodeKeys(*code) : CodeKeys{};
}

QList<QByteArray> allOf(const CodeKeys& k)
{
    return {k.hostTopic, k.offerTopic, k.topicKey, k.sealKey, k.proofKey, k.checkKey};
}

} // namespace

class TestMeetingCrypto : public QObject
{
    Q_OBJECT
private slots:
    // The values for one code, worked out apart from libsodium (Python's hashlib.blake2b, as
    // crypto_generichash and crypto_kdf_derive_from_key define them): two builds of the program that
    // disagree here cannot meet.
    void derivesTheAgreedValues()
    {
        const auto code = readJoinCode(QStringLiteral("7kq2m-xw9rb-d3tOh-npcbc"));
        QVERIFY(code);
        QCOMPARE(code->text(), QStringLiteral("7KQ2M-XW9RB-D3T0H-NPCBC"));
        const CodeKeys keys = deriveCodeKeys(*code);
        QCOMPARE(keys.hostTopic, QByteArray("brindock/1/57582472cf7da30dcbc8d7c59ee3e44b"));
        QCOMPARE(keys.offerTopic, QByteArray("brindock/1/c6e866182519da5e5a7a3ca9cc5afdb1"));
        QCOMPARE(keys.sealKey.toHex(),
                 QByteArray("0991a3e63383710e49ceb281c15061ed98138538be30c581c1330c721eef64ec"));
        QCOMPARE(keys.proofKey.toHex(),
                 QByteArray("73b6913f9f3f94d3fbeacce57b2d5174ca9ea0205a245e5033b8af0071c8a84a"));
        QCOMPARE(keys.checkKey.toHex(),
                 QByteArray("184ec902f81e5597a9f1a2897ffedd3e8604205203c2015080663bdaf39374e5"));
        QByteArray id;
        for (int i = 0; i < 16; ++i)
            id.append(char(i));
        QCOMPARE(joinerTopic(keys, id), QByteArray("brindock/1/0941b81aacd63b04fbd98f0c883d7590"));
    }

    void keysAreSeparateAndFollowTheCode()
    {
        const QRegularExpression topicForm(QStringLiteral("^brindock/1/[0-9a-f]{32}$"));
        QSet<QByteArray> seen;
        constexpr int kCodes = 50;
        for (int n = 0; n < kCodes; ++n) {
            const JoinCode code = makeJoinCode();
            const CodeKeys keys = deriveCodeKeys(code);
            // The same code read again, in lower case, gives the same keys.
            const CodeKeys again = keysOf(code.text().toLower());
            QCOMPARE(allOf(again), allOf(keys));
            for (const QByteArray& topic : {keys.hostTopic, keys.offerTopic}) {
                QVERIFY2(topicForm.match(QString::fromLatin1(topic)).hasMatch(), topic.constData());
                // The topic shows nothing of the code.
                QVERIFY(!topic.toUpper().contains(code.text().left(5).toLatin1()));
            }
            for (const QByteArray& key : {keys.topicKey, keys.sealKey, keys.proofKey, keys.checkKey})
                QCOMPARE(key.size(), 32);
            // No value stands in for another, of this code or any other.
            for (const QByteArray& value : allOf(keys)) {
                QVERIFY(!seen.contains(value));
                seen.insert(value);
            }
        }
        QCOMPARE(seen.size(), kCodes * 6);
    }

    void joinerTopicsAreOwnAndKeyed()
    {
        const CodeKeys a = deriveCodeKeys(makeJoinCode());
        const CodeKeys b = deriveCodeKeys(makeJoinCode());
        const QByteArray id1(16, '\1');
        const QByteArray id2(16, '\2');
        QCOMPARE(joinerTopic(a, id1), joinerTopic(a, id1));
        QVERIFY(joinerTopic(a, id1) != joinerTopic(a, id2));
        // Another code gives another topic for the same joiner id: without the code the topic of an
        // id seen elsewhere cannot be found.
        QVERIFY(joinerTopic(a, id1) != joinerTopic(b, id1));
        QVERIFY(joinerTopic(a, id1) != a.hostTopic && joinerTopic(a, id1) != a.offerTopic);
        QVERIFY(QRegularExpression(QStringLiteral("^brindock/1/[0-9a-f]{32}$"))
                    .match(QString::fromLatin1(joinerTopic(a, id1)))
                    .hasMatch());
    }

    void sealsAndOpens_data()
    {
        QTest::addColumn<int>("length");
        for (const int length : {0, 1, 100, kMaxMessageBytes})
            QTest::addRow("%d bytes", length) << length;
    }
    void sealsAndOpens()
    {
        QFETCH(int, length);
        const CodeKeys keys = deriveCodeKeys(makeJoinCode());
        QByteArray message;
        for (int i = 0; i < length; ++i)
            message.append(char(i * 7));
        const auto sealed = sealMessage(keys.sealKey, keys.hostTopic, message);
        QVERIFY(sealed);
        QCOMPARE(sealed->size(), kSealNonceBytes + length + kSealTagBytes);
        QVERIFY(sealed->size() <= kMaxSealedBytes);
        QCOMPARE(openMessage(keys.sealKey, keys.hostTopic, *sealed), std::optional<QByteArray>(message));
        // A random nonce: the same message sealed again looks nothing like the first.
        const auto again = sealMessage(keys.sealKey, keys.hostTopic, message);
        QVERIFY(again && again->left(kSealNonceBytes) != sealed->left(kSealNonceBytes));
        if (length >= 16)
            QVERIFY(!sealed->contains(message.mid(0, 16)));
    }

    // Whatever was done to the sealed bytes, they do not open.
    void refusesAnythingElse()
    {
        const CodeKeys keys = deriveCodeKeys(makeJoinCode());
        const CodeKeys other = deriveCodeKeys(makeJoinCode());
        const QByteArray message("the host's candidates");
        const QByteArray sealed = *sealMessage(keys.sealKey, keys.offerTopic, message);
        // Another topic (a message moved there), another key.
        QVERIFY(!openMessage(keys.sealKey, keys.hostTopic, sealed));
        QVERIFY(!openMessage(other.sealKey, keys.offerTopic, sealed));
        // Every bit of it flipped, one at a time.
        for (qsizetype i = 0; i < sealed.size(); ++i)
            for (int bit = 0; bit < 8; ++bit) {
                QByteArray tampered = sealed;
                tampered[i] = char(tampered[i] ^ (1 << bit));
                QVERIFY2(!openMessage(keys.sealKey, keys.offerTopic, tampered),
                         qPrintable(QStringLiteral("byte %1 bit %2").arg(i).arg(bit)));
            }
        // Every cut, and bytes added.
        for (qsizetype n = 0; n < sealed.size(); ++n)
            QVERIFY(!openMessage(keys.sealKey, keys.offerTopic, sealed.left(n)));
        QVERIFY(!openMessage(keys.sealKey, keys.offerTopic, sealed + '\0'));
        // Keys of another size.
        QVERIFY(!sealMessage(keys.sealKey.left(31), keys.offerTopic, message));
        QVERIFY(!openMessage(keys.sealKey + 'x', keys.offerTopic, sealed));
    }

    void boundsTheSize()
    {
        const CodeKeys keys = deriveCodeKeys(makeJoinCode());
        QVERIFY(!sealMessage(keys.sealKey, keys.hostTopic, QByteArray(kMaxMessageBytes + 1, 'a')));
        // A message one byte over the bound, sealed rightly with the same cipher, key and topic (as
        // another program could), is not opened.
        const QByteArray message(kMaxMessageBytes + 1, 'a');
        QByteArray sealed(kSealNonceBytes + message.size() + kSealTagBytes, '\0');
        auto* out = reinterpret_cast<unsigned char*>(sealed.data());
        randombytes_buf(out, kSealNonceBytes);
        crypto_aead_xchacha20poly1305_ietf_encrypt(
            out + kSealNonceBytes, nullptr, reinterpret_cast<const unsigned char*>(message.constData()),
            std::size_t(message.size()), reinterpret_cast<const unsigned char*>(keys.hostTopic.constData()),
            std::size_t(keys.hostTopic.size()), nullptr, out,
            reinterpret_cast<const unsigned char*>(keys.sealKey.constData()));
        QCOMPARE(sealed.size(), kMaxSealedBytes + 1);
        QVERIFY(!openMessage(keys.sealKey, keys.hostTopic, sealed));
        QVERIFY(!openMessage(keys.sealKey, keys.hostTopic, QByteArray(kMaxSealedBytes + 1, 'a')));
        QVERIFY(!openMessage(keys.sealKey, keys.hostTopic, QByteArray(64 * 1024, 'a')));
    }
};

QTEST_GUILESS_MAIN(TestMeetingCrypto)
#include "test_meeting_crypto.moc"
