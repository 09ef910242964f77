// Text from outside written for a terminal: control characters escaped, everything else kept.
#include "base/escaped_text.h"

#include <QTest>

// Table-driven checks of the two escaping functions, escapeControls and escapeControlsLeft. Qt
// Test calls each _data slot first, then runs the slot of the same name once per row, and QFETCH
// reads that row's columns by name. The functions differ over a backslash already in the text: the
// first doubles it, the second leaves it alone and so can run over text that was escaped before.
class TestEscapedText : public QObject
{
    Q_OBJECT
private slots:
    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Friday 4v4"
                               << "Friday 4v4";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("non-ascii stays")
            << QStringLiteral("Straße ★ 日本") << QStringLiteral("Straße ★ 日本");
        QTest::newRow("fake field after a line break") << "Evil\ngmax: 99"
                                                       << "Evil\\ngmax: 99";
        QTest::newRow("carriage return") << "over\rwrite"
                                         << "over\\rwrite";
        QTest::newRow("tab") << "\t10.0.0.5"
                             << "\\t10.0.0.5";
        QTest::newRow("colour escape") << "\x1b[31mred\x1b[0m"
                                       << "\\x1b[31mred\\x1b[0m";
        // The input is a typed backslash and an n, not a line break. Doubling the backslash keeps
        // it apart from a real line break, which comes out as one backslash and n.
        QTest::newRow("backslash stays unambiguous") << "a\\nb"
                                                     << "a\\\\nb";
        // Built from a QChar because a plain literal would end at the NUL when converted to
        // QString.
        QTest::newRow("NUL") << QString(QChar(0)) + "x"
                             << "\\x00x";
        QTest::newRow("bell and unit separator") << "\a\x1f"
                                                 << "\\x07\\x1f";
        QTest::newRow("DEL") << "a\x7f"
                             << "a\\x7f";
        // A QChar again: in a narrow literal the byte 0x9b alone is not valid UTF-8, and the hex
        // escape would also swallow the 2 after it.
        QTest::newRow("C1 control sequence introducer") << QString(QChar(0x9b)) + "2J"
                                                        << "\\x9b2J";
        QTest::newRow("line separator") << QStringLiteral("a\u2028b\u2029c") << "a\\u2028b\\u2029c";
    }
    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(brindock::escapeControls(text), shown);
    }

    // Text escaped once, then put together with more: what is left is escaped, what was escaped
    // stays as it is.
    void escapesWhatIsLeft_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // A second pass of escapeControls would double each backslash here.
        QTest::newRow("escaped once stays")
            << brindock::escapeControls("Out of\nmemory\x1b[2J\\") << "Out of\\nmemory\\x1b[2J\\\\";
        QTest::newRow("controls left") << "a\x1b[2J\nb\t"
                                       << "a\\x1b[2J\\nb\\t";
        QTest::newRow("C1 and line separator")
            << QString(QChar(0x9b)) + QStringLiteral("\u2028") << "\\x9b\\u2028";
        QTest::newRow("plain") << "UDP 6112 mapped"
                               << "UDP 6112 mapped";
    }
    void escapesWhatIsLeft()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(brindock::escapeControlsLeft(text), shown);
    }
};

QTEST_GUILESS_MAIN(TestEscapedText)
#include "test_escaped_text.moc"
