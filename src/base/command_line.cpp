/*
 * Turns raw bytes from the command input into lines, and a line into a command word and its
 * argument. The unfinished line and the skipping flag carry over between append() calls, so a line
 * may arrive in pieces.
 */
#include "base/command_line.h"

namespace brindock
{

QList<CommandInput> CommandLineBuffer::append(QByteArrayView bytes)
{
    QList<CommandInput> inputs;
    while (!bytes.isEmpty()) {
        const qsizetype newline = bytes.indexOf('\n');
        const QByteArrayView part = newline < 0 ? bytes : bytes.first(newline);
        if (!m_skipping) {
            // Checked before the bytes are added, so m_pending never exceeds kMaxLength; a line of
            // exactly 4096 bytes still passes.
            if (m_pending.size() + part.size() > kMaxLength) {
                inputs.append({CommandInput::Kind::TooLong, {}});
                m_skipping = true;
                m_pending.clear();
            } else {
                m_pending.append(part);
            }
        }
        if (newline < 0)
            break;
        // This line end closes a line already told as TooLong, so it yields nothing more.
        if (m_skipping)
            m_skipping = false;
        else
            inputs.append({CommandInput::Kind::Line, QString::fromUtf8(m_pending)});
        m_pending.clear();
        bytes = bytes.sliced(newline + 1);
    }
    return inputs;
}

QList<CommandInput> CommandLineBuffer::finish()
{
    QList<CommandInput> inputs;
    if (!m_skipping && !m_pending.isEmpty())
        inputs.append({CommandInput::Kind::Line, QString::fromUtf8(m_pending)});
    m_pending.clear();
    m_skipping = false;
    return inputs;
}

Command parseCommand(const QString& line)
{
    const QString trimmed = line.trimmed();
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    if (space < 0)
        return {trimmed, {}};
    // "say  hi" gives "say" and " hi": only the first space is removed.
    return {trimmed.left(space), trimmed.mid(space + 1)};
}

} // namespace brindock
