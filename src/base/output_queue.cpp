/*
 * Keeps pieces of text in order, with an offset for how far the front one is written. A reader
 * either pairs front() with written() or removes whole pieces with take(). m_bytes counts the
 * unwritten bytes, notices included, so each change to the list must adjust it.
 */
#include "base/output_queue.h"

namespace brindock
{

QByteArray OutputQueue::droppedLine(qsizetype count)
{
    return "[Brindock: " + QByteArray::number(count) + (count == 1 ? " line" : " lines") +
           " dropped here: the output was not read in time]\n";
}

void OutputQueue::push(QByteArray text)
{
    if (text.isEmpty())
        return;
    m_bytes += text.size();
    m_pieces.append(Piece{std::move(text), 0});
    trim();
}

void OutputQueue::trim()
{
    // The front piece stays once it has begun to go out; the newest piece always stays.
    const qsizetype first = m_offset > 0 ? 1 : 0;
    while (m_bytes > m_limit) {
        qsizetype victim = first;
        if (victim < m_pieces.size() && m_pieces[victim].dropped > 0)
            ++victim; // the line that counts the dropped ones stays in their place
        // The newest piece stays even when it alone exceeds the limit.
        if (victim >= m_pieces.size() - 1)
            break;
        m_bytes -= m_pieces[victim].text.size();
        m_pieces.removeAt(victim);
        ++m_droppedTotal;
        // With A partly written and B, C, D waiting, dropping B puts a notice in its place;
        // dropping C then raises it to 2, leaving A, notice, D.
        if (m_pieces[first].dropped > 0) {
            Piece& notice = m_pieces[first];
            m_bytes -= notice.text.size();
            notice.text = droppedLine(++notice.dropped);
            m_bytes += notice.text.size();
        } else {
            m_pieces.insert(first, Piece{droppedLine(1), 1});
            m_bytes += m_pieces[first].text.size();
        }
    }
}

QByteArrayView OutputQueue::front() const
{
    if (m_pieces.isEmpty())
        return {};
    return QByteArrayView(m_pieces.first().text).sliced(m_offset);
}

void OutputQueue::written(qsizetype bytes)
{
    // One count may span several pieces.
    while (bytes > 0 && !m_pieces.isEmpty()) {
        const qsizetype rest = m_pieces.first().text.size() - m_offset;
        const qsizetype done = std::min(rest, bytes);
        m_offset += done;
        m_bytes -= done;
        bytes -= done;
        if (m_offset == m_pieces.first().text.size()) {
            m_pieces.removeFirst();
            m_offset = 0;
        }
    }
}

std::optional<QByteArray> OutputQueue::take()
{
    if (m_pieces.isEmpty())
        return std::nullopt;
    QByteArray text = m_pieces.takeFirst().text.mid(m_offset);
    // Only the unwritten rest is subtracted; written() already took off the part before the
    // offset.
    m_bytes -= text.size();
    m_offset = 0;
    return text;
}

void OutputQueue::clear()
{
    // m_droppedTotal is kept, as it counts over the queue's whole life.
    m_pieces.clear();
    m_bytes = 0;
    m_offset = 0;
}

} // namespace brindock
