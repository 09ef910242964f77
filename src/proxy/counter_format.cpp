/*
 * Turns a kilobyte count into plain decimal text in the locale's signs. Non-finite values and zero
 * return early; common magnitudes take a single conversion whose pieces are copied around the
 * locale's separator. The rest is converted to scientific form, and the decimal point is then
 * placed by hand from the exponent.
 */
#include "proxy/counter_format.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace brindock
{

QString formatKilobytes(double kilobytes, const QLocale& locale)
{
    if (!std::isfinite(kilobytes))
        return QString::number(kilobytes);
    // Negative zero compares equal here too, so it shows no minus sign.
    if (kilobytes == 0.0)
        return QStringLiteral("0");

    // The relay shows the counter on every receive, so the usual case takes one conversion: between
    // 1e-4 and 1e15 the shortest general form with 15 digits is already plain decimal without
    // trailing zeros. A value that rounds up to 1e15 comes out with an exponent and takes the long way.
    const double magnitude = std::fabs(kilobytes);
    if (magnitude >= 1e-4 && magnitude < 1e15) {
        char general[32];
        const auto written =
            std::to_chars(general, general + sizeof general, kilobytes, std::chars_format::general, 15);
        const std::string_view digits(general, static_cast<std::size_t>(written.ptr - general));
        if (written.ec == std::errc() && digits.find('e') == std::string_view::npos) {
            const auto point = digits.find('.');
            // Without a point, find gives npos and substr takes the whole text.
            const auto whole = digits.substr(0, point);
            const bool negative = whole.front() == '-';
            QString text;
            text.reserve(static_cast<qsizetype>(digits.size()) + 2);
            if (negative)
                text += locale.negativeSign();
            text += QLatin1StringView(whole.data() + (negative ? 1 : 0), whole.size() - (negative ? 1 : 0));
            if (point != std::string_view::npos) {
                text += locale.decimalPoint();
                text += QLatin1StringView(digits.data() + point + 1, digits.size() - point - 1);
            }
            return text;
        }
    }

    // 15 significant digits, rounded once: d.dddddddddddddde[+-]x
    char buffer[64];
    // Precision 14 counts the digits after the point; with the one before it that makes 15.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, kilobytes, std::chars_format::scientific, 14);
    const std::string scientific(buffer, result.ptr);
    const auto e = scientific.find('e');
    const bool negative = scientific.front() == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (scientific[i] != '.')
            digits += scientific[i];
    const int exponent = std::stoi(scientific.substr(e + 1));
    // One digit is kept, since the steps below need something to place.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string whole;
    std::string fraction;
    if (exponent >= 0) {
        // An exponent of 15 means 16 whole digits: 1.5e15 leaves "15", which gets 14 zeros
        // appended.
        const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= wholeDigits) {
            whole = digits + std::string(wholeDigits - digits.size(), '0');
        } else {
            whole = digits.substr(0, wholeDigits);
            fraction = digits.substr(wholeDigits);
        }
    } else {
        whole = "0";
        // The exponent counts the first digit's place: 1.234e-05 gives four zeros, then 1234, so
        // 0.00001234.
        fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }

    QString text = QString::fromLatin1(whole.data(), static_cast<qsizetype>(whole.size()));
    if (!fraction.empty())
        text += locale.decimalPoint() +
                QString::fromLatin1(fraction.data(), static_cast<qsizetype>(fraction.size()));
    // The sign was left out of the digits, so it goes in front last.
    if (negative)
        text.prepend(locale.negativeSign());
    return text;
}

} // namespace brindock
