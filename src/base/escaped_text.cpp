/*
 * Makes text printable on one line by replacing control characters with visible escapes, in one
 * pass that both public functions share; they differ only in how a backslash is treated.
 */
#include "base/escaped_text.h"

namespace brindock
{

namespace
{

enum class Backslash { Escaped, Kept };

QString escaped(const QString& text, Backslash backslash)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        // Doubling keeps a typed backslash followed by n distinct from a real line feed, which
        // becomes a single backslash and n.
        case u'\\':
            out += backslash == Backslash::Escaped ? QLatin1String("\\\\") : QLatin1String("\\");
            continue;
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        // Padded to two hex digits: the escape character 0x1b becomes "\x1b", and 0x07 becomes
        // "\x07".
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

QString escapeControls(const QString& text)
{
    return escaped(text, Backslash::Escaped);
}

QString escapeControlsLeft(const QString& text)
{
    return escaped(text, Backslash::Kept);
}

} // namespace brindock
