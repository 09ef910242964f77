#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace brindock
{

// One thing the command input has to say: a whole line, or that a line was too long and was dropped.
struct CommandInput {
    enum class Kind { Line, TooLong };
    Kind kind = Kind::Line;
    QString line; // the line without its end, as UTF-8 decoded; empty for TooLong

    friend bool operator==(const CommandInput&, const CommandInput&) = default;
};

// Cuts the bytes that arrive on the command input into whole lines. A line longer than
// kMaxLength bytes is no command: it is dropped up to its end and told once as TooLong, so a flood
// without line ends is never held. Bytes after the last line end wait for more.
class CommandLineBuffer
{
public:
    static constexpr qsizetype kMaxLength = 4096;

    // Takes the next bytes; gives the lines they complete, in order.
    QList<CommandInput> append(QByteArrayView bytes);
    // The end of input: a last line without its end still counts. The buffer starts afresh.
    QList<CommandInput> finish();

private:
    QByteArray m_pending;
    bool m_skipping = false;
};

// One command line split into its command word and the rest.
struct Command {
    QString name;
    QString argument;

    friend bool operator==(const Command&, const Command&) = default;
};

// Spaces around the line do not count; the command ends at the first space, the argument is what
// follows it as it stands. An empty line gives an empty name.
Command parseCommand(const QString& line);

} // namespace brindock
