#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace lanpeer
{

// A reproducible byte stream: the byte at any offset depends only on the seed and the offset, so a
// receiver that knows the sender's seed can check every byte it gets, however the stream is cut.
class StreamPattern
{
public:
    explicit StreamPattern(quint64 seed) : m_seed(seed) {}

    // The next count bytes of the stream.
    QByteArray next(qsizetype count);
    qint64 offset() const { return m_offset; }

private:
    quint64 m_seed;
    qint64 m_offset = 0;
};

} // namespace lanpeer
