/*
 * Makes a byte stream from numbered 8-byte words, each computed from seed and block number alone.
 */
#include "stream_pattern.h"

namespace lanpeer
{

namespace
{

quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

QByteArray StreamPattern::next(qsizetype count)
{
    QByteArray out(count, Qt::Uninitialized);
    char* p = out.data();
    qsizetype done = 0;
    while (done < count) {
        const qint64 block = (m_offset + done) / 8;
        const int within = int((m_offset + done) % 8);
        // A call may start inside a word: at offset 13 it takes block 1 from byte 5, the lowest
        // byte being first.
        const quint64 word = mix(m_seed * 0x100000001B3ull ^ quint64(block));
        for (int i = within; i < 8 && done < count; ++i, ++done)
            p[done] = char(word >> (8 * i));
    }
    m_offset += count;
    return out;
}

} // namespace lanpeer
