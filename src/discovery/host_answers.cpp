/*
 * Keeps the tally for one host at a time and decides when its silence is worth a line on the
 * console. Searches and answers both pass through switchTo, which drops the tally when the host
 * changes.
 */
#include "discovery/host_answers.h"

namespace brindock::discovery
{

void HostAnswers::switchTo(const QString& host)
{
    if (host == m_host)
        return;
    m_host = host;
    m_count = 0;
    m_last.reset();
    // m_told is kept, so going back to an earlier host does not repeat its notice.
    m_silentSince.reset();
    m_lastSearch.reset();
}

bool HostAnswers::searchSent(const QString& host, Clock::time_point now)
{
    switchTo(host);
    // The gap is measured from the previous search, so m_lastSearch may be updated only after this
    // test.
    if (!m_silentSince || (m_lastSearch && now - *m_lastSearch > kScanPause))
        m_silentSince = now;
    m_lastSearch = now;
    if (now - *m_silentSince < m_silenceLimit || m_told.contains(host))
        return false;
    m_told.insert(host);
    return true;
}

void HostAnswers::answerCame(const QString& host, Clock::time_point now)
{
    switchTo(host);
    ++m_count;
    m_last = now;
    // With a limit of 10 s, an answer at 4 s puts off the notice until a search at 14 s or later.
    m_silentSince = now;
}

QString HostAnswers::text(Clock::time_point now) const
{
    if (m_host.isEmpty())
        return QStringLiteral("none");
    QString text = QStringLiteral("%1 from [%2]").arg(QString::number(m_count), m_host);
    if (m_last)
        text += QStringLiteral(", the last %1 ago")
                    .arg(formatSpan(std::chrono::duration_cast<std::chrono::milliseconds>(now - *m_last)));
    return text;
}

QString formatSpan(std::chrono::milliseconds span)
{
    const qint64 ms = std::max<qint64>(0, span.count());
    if (ms < 10000)
        return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
    if (ms < 60000)
        return QStringLiteral("%1 s").arg(ms / 1000);
    // 303000 ms gives 5 minutes and 303 % 60 = 3 seconds.
    return QStringLiteral("%1 min %2 s").arg(ms / 60000).arg(ms / 1000 % 60);
}

QString noAnswerLine(const QString& host, std::chrono::milliseconds silence, const QString& version)
{
    return QStringLiteral("No answer from [%1] for %2. The host must be in the game's Local Area Network "
                          "screen with a game open, run the same game version (%3), and have UDP and "
                          "TCP port 6112 reachable.")
        .arg(host, formatSpan(silence), version);
}

} // namespace brindock::discovery
