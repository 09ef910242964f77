// The command input cut into lines and commands, without a program around it.
#include "base/command_line.h"
#include "command_strings.h"

#include <QTest>

using brindock::Command;
using brindock::CommandInput;
using brindock::CommandLineBuffer;
using Inputs = QList<CommandInput>;

// The data table keeps Inputs, a QList of this type, in a column, and Qt derives the list's
// metatype from that of its element. The macro specialises a Qt template, so it has to stand
// outside the unnamed namespace below.
Q_DECLARE_METATYPE(CommandInput)

namespace
{
CommandInput line(const QString& text)
{
    return {CommandInput::Kind::Line, text};
}
// Its text is empty: the input expected for an overlong line carries none of the dropped bytes.
const CommandInput tooLong{CommandInput::Kind::TooLong, {}};

// Feeds the chunks in order, then the end of input if asked, and gives every input told.
Inputs feed(const QList<QByteArray>& chunks, bool end)
{
    // A new buffer for each call, so no row inherits a half line or a dropped one from the row
    // before.
    CommandLineBuffer buffer;
    Inputs inputs;
    for (const QByteArray& chunk : chunks)
        inputs += buffer.append(chunk);
    if (end)
        inputs += buffer.finish();
    return inputs;
}
} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void linesFromChunks_data()
    {
        // Exactly at the limit, so the rows below step over it by adding single bytes.
        const QByteArray longest(CommandLineBuffer::kMaxLength, 'x');
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("end");
        QTest::addColumn<Inputs>("expected");
        QTest::newRow("one line") << QList<QByteArray>{"status\n"} << false << Inputs{line("status")};
        QTest::newRow("two in one chunk")
            << QList<QByteArray>{"reset\nstatus\n"} << false << Inputs{line("reset"), line("status")};
        QTest::newRow("one line in three chunks")
            << QList<QByteArray>{"ser", "ver 10.0", ".0.1\n"} << false << Inputs{line("server 10.0.0.1")};
        // Only the line feed cuts; the carriage return stays in the text, and parseCommand strips
        // it, as the parse rows check.
        QTest::newRow("crlf keeps its cr for the parse")
            << QList<QByteArray>{"quit\r\n"} << false << Inputs{line("quit\r")};
        QTest::newRow("empty lines are lines")
            << QList<QByteArray>{"\n\n"} << false << Inputs{line(""), line("")};
        QTest::newRow("unfinished line waits") << QList<QByteArray>{"sta"} << false << Inputs{};
        QTest::newRow("unfinished line counts at the end")
            << QList<QByteArray>{"sta", "tus"} << true << Inputs{line("status")};
        // With nothing held, finish gives no input at all, not an empty line.
        QTest::newRow("end after a line end adds nothing")
            << QList<QByteArray>{"status\n"} << true << Inputs{line("status")};
        // The two bytes of one character come in different chunks. Decoding each chunk by itself
        // would spoil both halves, so the bytes must be joined first.
        QTest::newRow("utf-8 split inside a character")
            << QList<QByteArray>{"server h\xc3", "\xa9te\n"} << false
            << Inputs{line(QString::fromUtf8("server h\xc3\xa9te"))};
        // The line feed does not count towards the limit: kMaxLength bytes and their '\n' still
        // make a line.
        QTest::newRow("longest line is taken")
            << QList<QByteArray>{longest + '\n'} << false << Inputs{line(QString::fromLatin1(longest))};
        QTest::newRow("one byte more is dropped, the next line is taken")
            << QList<QByteArray>{longest + "y\nstatus\n"} << false << Inputs{tooLong, line("status")};
        // The first chunk just fits and the second goes over; the third adds no further TooLong,
        // and the line feed ends the dropping, so quit is taken.
        QTest::newRow("long line over many chunks is told once")
            << QList<QByteArray>{longest, longest, longest, "\nquit\n"} << false
            << Inputs{tooLong, line("quit")};
        // 4000 + 97 = 4097 bytes, neither chunk too long alone. The row holds only while
        // kMaxLength is at most 4096.
        QTest::newRow("long line grown across chunks")
            << QList<QByteArray>{longest.left(4000), longest.left(97), "\n"} << false << Inputs{tooLong};
        QTest::newRow("long line cut by the end is no command")
            << QList<QByteArray>{longest + "yz"} << true << Inputs{tooLong};
        QTest::newRow("nul bytes are no line end")
            << QList<QByteArray>{QByteArray(200 * 1024, '\0'), "\nserver 10.0.0.7\n"} << false
            << Inputs{tooLong, line("server 10.0.0.7")};
    }
    void linesFromChunks()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, end);
        QFETCH(Inputs, expected);
        QCOMPARE(feed(chunks, end), expected);
    }

    // TooLong is told as soon as the limit is passed, without a line end, so finish has nothing to
    // add. It must also end the dropping, or "status" would be swallowed as the rest of the long
    // line.
    void bufferStartsAfreshAfterTheEnd()
    {
        CommandLineBuffer buffer;
        QCOMPARE(buffer.append(QByteArray(CommandLineBuffer::kMaxLength + 1, 'x')), Inputs{tooLong});
        QCOMPARE(buffer.finish(), Inputs{});
        QCOMPARE(buffer.append("status\n"), Inputs{line("status")});
    }

    void parse_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("argument");
        QTest::newRow("word") << "status"
                              << "status"
                              << "";
        QTest::newRow("word and argument") << "server 10.0.0.1"
                                           << "server"
                                           << "10.0.0.1";
        QTest::newRow("spaces and cr around") << "  quit \r"
                                              << "quit"
                                              << "";
        QTest::newRow("argument keeps inner spaces") << "server a  b"
                                                     << "server"
                                                     << "a  b";
        // The name ends at the first space and just that one is removed, so "server  x" gives the
        // argument " x".
        QTest::newRow("second space starts the argument") << "server  x"
                                                          << "server"
                                                          << " x";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("blank") << " \t\r"
                               << ""
                               << "";
    }
    void parse()
    {
        QFETCH(QString, line);
        QFETCH(QString, name);
        QFETCH(QString, argument);
        QCOMPARE(brindock::parseCommand(line), (Command{name, argument}));
    }
};

QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
