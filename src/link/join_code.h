#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace brindock::link
{

// The code a host gives its joiners: the only secret of the link. Four groups of five symbols of
// Crockford's base32 (digits and letters without I, L, O and U) with dashes between, e.g.
// "7KQ2M-XW9RB-D3T0H-NPC4V": 18 symbols from a cryptographic random source (90 bits) and 2 that
// check them (10 bits), so that a mistyped symbol is told as such before anything is asked of the
// network. Read without case; O is read as 0, I and L as 1.
class JoinCode
{
public:
    static constexpr int kGroups = 4;
    static constexpr int kGroupLength = 5;
    static constexpr int kSymbols = kGroups * kGroupLength;
    static constexpr int kCheckSymbols = 2;
    static constexpr int kRandomBits = (kSymbols - kCheckSymbols) * 5;
    static constexpr int kTextLength = kSymbols + kGroups - 1;

    // The code as it is shown: upper case, with its dashes.
    const QString& text() const { return m_text; }

    friend bool operator==(const JoinCode&, const JoinCode&) = default;

private:
    friend JoinCode makeJoinCode();
    friend std::optional<JoinCode> readJoinCode(const QString& text);
    explicit JoinCode(QString text) : m_text(std::move(text)) {}

    QString m_text;
};

// A new code, from libsodium's randombytes_buf: every call gives another. Its symbols hold at least
// one digit and one letter (as every code's shape must; a draw without is drawn again, which costs
// less than a thousandth of a bit).
JoinCode makeJoinCode();

// The code the text holds, with blanks at either end, any case and the confusable letters
// forgiven; nothing when it is not a code or a symbol does not check.
std::optional<JoinCode> readJoinCode(const QString& text);

// What the server box holds. A code's shape (four dash-joined groups of five letters and digits,
// holding at least one digit and one letter) is none of an IPv4 address (no dots) or a plausible
// host name, so an address or a name goes the way it always went, and a text of a code's shape that
// does not check is a mistyped code rather than a name to look up.
enum class ServerText { AddressOrName, Code, MistypedCode };
ServerText classifyServerText(const QString& text);

// What the player is told for a mistyped code.
QString mistypedCodeText();

} // namespace brindock::link
