/*
 * Checks the text formatKilobytes makes from a count of kilobytes. A table of values, locales and
 * expected strings feeds one comparison, which passes the locale explicitly. A separate test
 * leaves the locale out and changes the default one for the length of a single call.
 */
#include "proxy/counter_format.h"

#include <QTest>

using brindock::formatKilobytes;

class TestCounterFormat : public QObject
{
    Q_OBJECT
private slots:
    void format_data()
    {
        QTest::addColumn<double>("kilobytes");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        const QString en = QStringLiteral("en_US");
        const QString de = QStringLiteral("de_DE");
        QTest::newRow("nothing yet") << 0.0 << en << "0";
        // Dividing by 1024 is exact in binary, so all ten decimals of one byte are expected, with
        // no rounding.
        QTest::newRow("1 byte") << 1.0 / 1024 << en << "0.0009765625";
        QTest::newRow("1024 bytes") << 1024.0 / 1024 << en << "1";
        QTest::newRow("1536 bytes") << 1536.0 / 1024 << en << "1.5";
        QTest::newRow("1537 bytes") << 1537.0 / 1024 << en << "1.5009765625";
        QTest::newRow("1 byte, comma") << 1.0 / 1024 << de << "0,0009765625";
        QTest::newRow("1536 bytes, comma") << 1536.0 / 1024 << de << "1,5";
        QTest::newRow("1537 bytes, comma") << 1537.0 / 1024 << de << "1,5009765625";
        QTest::newRow("whole, comma") << 2.0 << de << "2";
        QTest::newRow("negative, comma") << -1.5 << de << "-1,5";
        // No group separator, in either locale.
        QTest::newRow("millions") << 1234567.5 << en << "1234567.5";
        QTest::newRow("millions, comma") << 1234567.5 << de << "1234567,5";
        QTest::newRow("twelve digits") << 123456789012.5 << en << "123456789012.5";
        // At most 15 significant digits, rounded, and never an exponent.
        QTest::newRow("16 digits rounded") << (1234567890123.0 + 1537.0 / 1024) << en << "1234567890124.5";
        // The exact value goes on as 1.00097751617431640625, so the fifteenth digit rounds up from
        // 1 to 2.
        QTest::newRow("fraction cut at 15")
            << (1.0 + 1.0 / 1024 + 1.0 / (1 << 20)) << en << "1.00097751617432";
        // The sixteenth digit, 6, rounds the fifteenth up and is replaced by a zero that keeps the
        // magnitude.
        QTest::newRow("past 15 whole digits") << 1234567890123456.0 << en << "1234567890123460";
        QTest::newRow("rounds up to 1e15") << 999999999999999.5 << en << "1000000000000000";
        QTest::newRow("1e15") << 1e15 << en << "1000000000000000";
        QTest::newRow("1e20") << 1e20 << en << "100000000000000000000";
    }
    void format()
    {
        QFETCH(double, kilobytes);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(formatKilobytes(kilobytes, QLocale(locale)), expected);
    }

    // The window shows the counter in the user's own locale.
    void usesTheDefaultLocale()
    {
        const QLocale saved;
        QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
        const QString shown = formatKilobytes(1.5);
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave French set for whatever runs next.
        QLocale::setDefault(saved);
        QCOMPARE(shown, QStringLiteral("1,5"));
    }
};

QTEST_GUILESS_MAIN(TestCounterFormat)
#include "test_counter_format.moc"
