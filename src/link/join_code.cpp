#include "link/join_code.h"

#include "link/sodium_ready.h"

#include <QStringList>
#include <array>
#include <sodium.h>

namespace brindock::link
{

namespace
{

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr int kDataSymbols = JoinCode::kSymbols - JoinCode::kCheckSymbols;
constexpr unsigned char kCheckPersonal[] = "brindock join code check";

using Symbols = std::array<quint8, JoinCode::kSymbols>;

// The value of one character, as typed: any case, O for 0, I and L for 1; -1 for none.
int symbolValue(QChar c)
{
    char16_t u = c.unicode();
    if (u >= u'a' && u <= u'z')
        u = char16_t(u - u'a' + u'A');
    if (u == u'O')
        u = u'0';
    else if (u == u'I' || u == u'L')
        u = u'1';
    for (int i = 0; i < 32; ++i)
        if (kAlphabet[i] == u)
            return i;
    return -1;
}

// The check symbols of the data symbols: 10 bits of a BLAKE2b hash of them, keyed with a label of
// its own, so that a substitution or a swap goes unnoticed once in 1024 mistakes.
std::array<quint8, JoinCode::kCheckSymbols> checkSymbols(const Symbols& symbols)
{
    ensureSodium();
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, symbols.data(), kDataSymbols, kCheckPersonal,
                       sizeof kCheckPersonal - 1);
    return {quint8(hash[0] & 31), quint8(hash[1] & 31)};
}

QString textOf(const Symbols& symbols)
{
    QString text;
    for (int i = 0; i < JoinCode::kSymbols; ++i) {
        if (i > 0 && i % JoinCode::kGroupLength == 0)
            text += QLatin1Char('-');
        text += QLatin1Char(kAlphabet[symbols[std::size_t(i)]]);
    }
    return text;
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Whether the text has a code's shape: four groups of five ASCII letters and digits joined by single
// dashes, at least one digit and one letter among them.
bool hasCodeShape(const QString& text)
{
    if (text.size() != JoinCode::kTextLength)
        return false;
    bool digit = false;
    bool letter = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if ((i + 1) % (JoinCode::kGroupLength + 1) == 0) {
            if (c != QLatin1Char('-'))
                return false;
            continue;
        }
        if (isAsciiDigit(c))
            digit = true;
        else if (isAsciiLetter(c))
            letter = true;
        else
            return false;
    }
    return digit && letter;
}

bool hasDigitAndLetter(const Symbols& symbols)
{
    bool digit = false;
    bool letter = false;
    for (const quint8 s : symbols)
        (s < 10 ? digit : letter) = true;
    return digit && letter;
}

// The symbols of a text of a code's shape, the confusables forgiven; nothing for a character
// outside the alphabet (U, say).
std::optional<Symbols> symbolsOf(const QString& text)
{
    Symbols symbols{};
    int n = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('-'))
            continue;
        const int value = symbolValue(c);
        if (value < 0)
            return std::nullopt;
        symbols[std::size_t(n++)] = quint8(value);
    }
    return symbols;
}

} // namespace

JoinCode makeJoinCode()
{
    ensureSodium();
    for (;;) {
        // 12 random bytes give the 90 bits of the 18 data symbols, 5 at a time.
        unsigned char random[12];
        randombytes_buf(random, sizeof random);
        Symbols symbols{};
        for (int i = 0; i < kDataSymbols; ++i) {
            const int bit = i * 5;
            const unsigned pair = unsigned(random[bit / 8]) << 8 | random[bit / 8 + 1];
            symbols[std::size_t(i)] = quint8((pair >> (11 - bit % 8)) & 31);
        }
        sodium_memzero(random, sizeof random);
        const auto check = checkSymbols(symbols);
        symbols[kDataSymbols] = check[0];
        symbols[kDataSymbols + 1] = check[1];
        if (hasDigitAndLetter(symbols))
            return JoinCode(textOf(symbols));
    }
}

std::optional<JoinCode> readJoinCode(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (!hasCodeShape(trimmed))
        return std::nullopt;
    const auto symbols = symbolsOf(trimmed);
    if (!symbols)
        return std::nullopt;
    const auto check = checkSymbols(*symbols);
    if ((*symbols)[kDataSymbols] != check[0] || (*symbols)[kDataSymbols + 1] != check[1])
        return std::nullopt;
    return JoinCode(textOf(*symbols));
}

ServerText classifyServerText(const QString& text)
{
    if (!hasCodeShape(text.trimmed()))
        return ServerText::AddressOrName;
    return readJoinCode(text) ? ServerText::Code : ServerText::MistypedCode;
}

QString mistypedCodeText()
{
    return QStringLiteral("This code has a mistyped character: check it against the host's code");
}

} // namespace brindock::link
