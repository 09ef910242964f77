#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace brindock
{

// The text waiting for a standard stream that does not take it as fast as it comes (a paused
// terminal, a pipe nobody reads). Bounded: past the limit the oldest waiting lines are dropped, and
// in their place one line says how many, so the newest lines are always kept. The text being written
// is never cut.
class OutputQueue
{
public:
    static constexpr qsizetype kDefaultLimit = 256 * 1024;

    explicit OutputQueue(qsizetype limitBytes = kDefaultLimit) : m_limit(limitBytes) {}

    // Adds one piece of text (a line with its line end).
    void push(QByteArray text);

    bool isEmpty() const { return m_pieces.isEmpty(); }
    qsizetype waitingBytes() const { return m_bytes; }
    // How many pieces were dropped so far.
    qsizetype droppedTotal() const { return m_droppedTotal; }

    // Writing a piece at a time, from the front: the bytes not yet written, and how many of them
    // went out. Once a piece has begun to go out it is never dropped.
    QByteArrayView front() const;
    void written(qsizetype bytes);

    // Writing whole pieces: the oldest one, taken out of the queue (nothing when it is empty).
    std::optional<QByteArray> take();

    void clear();

    // The line said in place of `count` dropped lines.
    static QByteArray droppedLine(qsizetype count);

private:
    struct Piece {
        QByteArray text;
        qsizetype dropped = 0; // a line in place of this many dropped ones; 0 for text pushed
    };
    void trim();

    QList<Piece> m_pieces;
    qsizetype m_limit;
    qsizetype m_bytes = 0;
    qsizetype m_offset = 0; // of the front piece, already written
    qsizetype m_droppedTotal = 0;
};

} // namespace brindock
