/*
 * Collects bytes from stdin as they arrive and emits a signal for each complete line that is not
 * blank.
 */
#include "stdin_commands.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace lanpeer
{

StdinCommands::StdinCommands(QObject* parent) : QObject(parent)
{
#ifndef Q_OS_WIN
    m_notifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StdinCommands::readSome);
#endif
}

void StdinCommands::readSome()
{
#ifndef Q_OS_WIN
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        // At end of input the descriptor stays readable, so the notifier would fire without end if
        // left on.
        m_notifier->setEnabled(false);
        return;
    }
    m_pending.append(buffer, got);
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        // Decoded only as a whole line, so a character split between two reads survives.
        const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
        m_pending.remove(0, end + 1);
        if (!line.isEmpty())
            emit command(line);
    }
#endif
}

} // namespace lanpeer
