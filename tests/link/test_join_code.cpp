// The code: made from the random source, new each time, read back in any case with the confusable
// letters forgiven, and told apart from the addresses and names that go the way they always went.
#include "link/join_code.h"

#include <QSet>
#include <QTest>

using brindock::link::classifyServerText;
using brindock::link::JoinCode;
using brindock::link::makeJoinCode;
using brindock::link::readJoinCode;
using brindock::link::ServerText;

Q_DECLARE_METATYPE(ServerText)

namespace
{

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The code with the symbol at index i (dashes not counted) changed to the next digit or letter of the
// alphabet (a digit stays a digit, so the text keeps a code's shape).
QString withSymbolChanged(const QString& code, int i)
{
    QString out = code;
    int seen = 0;
    for (qsizetype k = 0; k < out.size(); ++k) {
        if (out[k] == QLatin1Char('-'))
            continue;
        if (seen++ == i) {
            const int v = int(std::strchr(kAlphabet, out[k].toLatin1()) - kAlphabet);
            out[k] = QLatin1Char(kAlphabet[v < 10 ? (v + 1) % 10 : 10 + (v - 9) % 22]);
            break;
        }
    }
    return out;
}

} // namespace

class TestJoinCode : public QObject
{
    Q_OBJECT
private slots:
    void madeCodesHaveTheirShape()
    {
        static_assert(JoinCode::kRandomBits >= 80);
        static_assert(JoinCode::kTextLength <= 32);
        QSet<QString> seen;
        int counts[JoinCode::kSymbols][32] = {};
        constexpr int kCodes = 2000;
        for (int n = 0; n < kCodes; ++n) {
            const JoinCode code = makeJoinCode();
            const QString& text = code.text();
            QCOMPARE(text.size(), JoinCode::kTextLength);
            QCOMPARE(text.count(QLatin1Char('-')), JoinCode::kGroups - 1);
            QVERIFY2(readJoinCode(text) == code, qPrintable(text));
            QCOMPARE(classifyServerText(text), ServerText::Code);
            seen.insert(text);
            int i = 0;
            for (const QChar c : text) {
                if (c == QLatin1Char('-'))
                    continue;
                const char* at = std::strchr(kAlphabet, c.toLatin1());
                QVERIFY2(at && c != QChar(0), qPrintable(text));
                ++counts[i++][at - kAlphabet];
            }
        }
        // New each time.
        QCOMPARE(seen.size(), kCodes);
        // Every data symbol takes every value: 2000 draws of 32 values leave none out by chance
        // (expected 62 each; a value never drawn would mean a stuck bit).
        for (int i = 0; i < JoinCode::kSymbols - JoinCode::kCheckSymbols; ++i)
            for (int v = 0; v < 32; ++v)
                QVERIFY2(counts[i][v] > 20,
                         qPrintable(
                             QStringLiteral("symbol %1 value %2: %3 times").arg(i).arg(v).arg(counts[i][v])));
    }

    void readsForgivingly()
    {
        const JoinCode code = makeJoinCode();
        const QString text = code.text();
        QCOMPARE(readJoinCode(text.toLower()), code);
        QCOMPARE(readJoinCode(QStringLiteral("  ") + text + QStringLiteral("\t")), code);
        // O for 0, I and L for 1, in either case.
        QString confused = text;
        for (qsizetype k = 0; k < confused.size(); ++k) {
            if (confused[k] == QLatin1Char('0'))
                confused[k] = k % 2 ? QLatin1Char('O') : QLatin1Char('o');
            else if (confused[k] == QLatin1Char('1'))
                confused[k] = k % 3 == 0   ? QLatin1Char('I')
                              : k % 3 == 1 ? QLatin1Char('l')
                                           : QLatin1Char('L');
        }
        QCOMPARE(readJoinCode(confused), code);
        QCOMPARE(readJoinCode(confused)->text(), text);
    }

    // A changed symbol is caught by the check symbols but for one change in 1024: over every symbol of
    // many codes, nearly all changes are caught, and each caught one is a mistyped code, not a name.
    void mistypedSymbolsAreCaught()
    {
        int changes = 0;
        int caught = 0;
        for (int n = 0; n < 200; ++n) {
            const QString text = makeJoinCode().text();
            for (int i = 0; i < JoinCode::kSymbols; ++i) {
                const QString typo = withSymbolChanged(text, i);
                ++changes;
                const auto kind = classifyServerText(typo);
                QVERIFY(kind != ServerText::AddressOrName);
                if (kind == ServerText::MistypedCode) {
                    ++caught;
                    QVERIFY(!readJoinCode(typo));
                }
            }
        }
        QVERIFY2(caught >= changes - changes / 200,
                 qPrintable(QStringLiteral("%1 of %2").arg(caught).arg(changes)));
    }

    void tellsCodesFromAddressesAndNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<ServerText>("kind");
        const auto name = ServerText::AddressOrName;
        const auto mistyped = ServerText::MistypedCode;
        const QString code = makeJoinCode().text();
        // IPv4 addresses, also half typed.
        for (const char* text :
             {"10.0.0.5", "192.168.1.20", "44.100.0.1", "127.0.0.2", "10.0.0", "1.2.3.4.5"})
            QTest::addRow("address %s", text) << QString::fromLatin1(text) << name;
        // Names with dots, single-label names, and names that come near a code's shape.
        for (const char* text : {"game.example.net", "remote-host.test", "host.vpn", "localhost", "gamebox",
                                 "DESKTOP-7H3K2LQ", "LAPTOP-AB12CD34", "my-game-server", "ip-10-0-0-5",
                                 "host1-rack2-row03-dc1", "warcraft-lan-party-2026",
                                 // Letters only: no code is without a digit.
                                 "alpha-bravo-delta-gamma", "ABCDE-FGHJK-MNPQR-STVWX",
                                 // Digits only: no code is without a letter.
                                 "12345-67890-12345-67890",
                                 // Five groups, or dots in place of dashes.
                                 "7KQ2M-XW9RB-D3T0H-NPC4V-AAAAA", "7KQ2M.XW9RB.D3T0H.NPC4V"})
            QTest::addRow("name %s", text) << QString::fromLatin1(text) << name;
        // Typos of a code that change its layout are no code: they go as names (and fail as names do).
        QTest::newRow("symbol dropped") << code.left(JoinCode::kTextLength - 1) << name;
        QTest::newRow("symbol added") << code + QLatin1Char('7') << name;
        QTest::newRow("no dashes") << QString(code).remove(QLatin1Char('-')) << name;
        QTest::newRow("dash moved") << code.left(4) + QLatin1Char('-') + code.mid(4, 1) + code.mid(6) << name;
        QTest::newRow("space for a dash") << QString(code).replace(5, 1, QLatin1Char(' ')) << name;
        // Typos that keep it: a symbol changed, one outside the alphabet (U), two swapped.
        QTest::newRow("symbol changed") << withSymbolChanged(code, 3) << mistyped;
        QTest::newRow("check symbol changed") << withSymbolChanged(code, JoinCode::kSymbols - 1) << mistyped;
        QTest::newRow("U typed") << QString(code).replace(0, 1, QLatin1Char('U')) << mistyped;
        QTest::newRow("the code") << code << ServerText::Code;
        QTest::newRow("the code in lower case") << code.toLower() << ServerText::Code;
    }
    void tellsCodesFromAddressesAndNames()
    {
        QFETCH(QString, text);
        QFETCH(ServerText, kind);
        QCOMPARE(classifyServerText(text), kind);
        QCOMPARE(readJoinCode(text).has_value(), kind == ServerText::Code);
    }

    // Two swapped symbols are a mistyped code too (unless they were the same symbol).
    void swappedSymbolsAreMistyped()
    {
        int swaps = 0;
        int caught = 0;
        for (int n = 0; n < 200; ++n) {
            const QString text = makeJoinCode().text();
            for (qsizetype k = 0; k + 1 < text.size(); ++k) {
                if (text[k] == QLatin1Char('-') || text[k + 1] == QLatin1Char('-') || text[k] == text[k + 1])
                    continue;
                QString swapped = text;
                std::swap(swapped[k], swapped[k + 1]);
                ++swaps;
                if (classifyServerText(swapped) == ServerText::MistypedCode)
                    ++caught;
            }
        }
        QVERIFY2(caught >= swaps - swaps / 200,
                 qPrintable(QStringLiteral("%1 of %2").arg(caught).arg(swaps)));
    }
};

QTEST_GUILESS_MAIN(TestJoinCode)
#include "test_join_code.moc"
