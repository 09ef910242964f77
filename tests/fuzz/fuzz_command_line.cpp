// The headless command input: however the bytes arrive in pieces, the lines that come out are the
// lines of the whole input, each over-long one told once as too long and never held; a command line
// splits into a word without spaces and the rest, which together give the trimmed line back.
//
// Input: pieces, each a length byte and that many bytes, or (length byte with its high bit set) one
// byte repeated, so that short inputs can make lines past the limit.

#include "base/command_line.h"
#include "fuzz_input.h"

using namespace brindock;

namespace
{

// The lines of the whole input by the rule, read in one go.
QList<CommandInput> expectedInputs(const QByteArray& stream)
{
    QList<CommandInput> inputs;
    const QList<QByteArray> segments = stream.split('\n');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QByteArray& segment = segments[i];
        const bool last = i + 1 == segments.size(); // after the last line end: only a line at the end
        if (segment.size() > CommandLineBuffer::kMaxLength)
            inputs.append({CommandInput::Kind::TooLong, {}});
        else if (!last || !segment.isEmpty())
            inputs.append({CommandInput::Kind::Line, QString::fromUtf8(segment)});
    }
    return inputs;
}

void checkCommand(const QString& line)
{
    const Command command = parseCommand(line);
    const QString trimmed = line.trimmed();
    FUZZ_REQUIRE(!command.name.contains(QLatin1Char(' ')));
    FUZZ_REQUIRE(command.name.isEmpty() == trimmed.isEmpty());
    FUZZ_REQUIRE(command.name.isEmpty() || !command.name.front().isSpace());
    FUZZ_REQUIRE(command.argument.isEmpty() || !command.argument.back().isSpace());
    if (command.argument.isEmpty())
        FUZZ_REQUIRE(trimmed == command.name || trimmed == command.name + QLatin1Char(' '));
    else
        FUZZ_REQUIRE(trimmed == command.name + QLatin1Char(' ') + command.argument);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    QList<QByteArray> pieces;
    QByteArray stream;
    // A few lines past the limit are enough; more would only slow each run.
    for (std::size_t used = 0; used < size && stream.size() < 2 * CommandLineBuffer::kMaxLength + 512;) {
        const std::uint8_t length = in.takeByte();
        QByteArray piece;
        if (length & 0x80) {
            piece = QByteArray((length & 0x7f) * 80 + 1, char(in.takeByte()));
            used += 2;
        } else {
            piece = in.takeBytes(length);
            used += 1 + std::size_t(length);
        }
        pieces.append(piece);
        stream += piece;
    }

    CommandLineBuffer buffer;
    QList<CommandInput> inputs;
    for (const QByteArray& piece : pieces)
        inputs += buffer.append(piece);
    inputs += buffer.finish();
    FUZZ_REQUIRE(inputs == expectedInputs(stream));

    // The first lines are enough to try the command parse on; thousands of empty ones add nothing.
    for (qsizetype i = 0; i < inputs.size() && i < 64; ++i) {
        FUZZ_REQUIRE(inputs[i].kind == CommandInput::Kind::Line || inputs[i].line.isEmpty());
        FUZZ_REQUIRE(!inputs[i].line.contains(QLatin1Char('\n')));
        checkCommand(inputs[i].line);
    }
    // After finish the buffer starts afresh: nothing of the old input comes back.
    const QList<CommandInput> afresh{{CommandInput::Kind::Line, QStringLiteral("status")}};
    FUZZ_REQUIRE(buffer.append("status\n") == afresh);
    return 0;
}
