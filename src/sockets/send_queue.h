#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <deque>

namespace brindock
{

// Whether keeping data as it came would hold much more memory than the kept bytes: a read comes in
// a link's whole read buffer, so a small one is worth a copy of just itself.
inline bool holdsMuchMoreThan(const QByteArray& data, qint64 kept)
{
    return data.capacity() > 2 * kept;
}

// The bytes a connection still has to send, in the order they were given. Each chunk is kept as it
// came (no copy), with how much of the first one is gone already.
class SendQueue
{
public:
    // Queues data from offset from on.
    void push(const QByteArray& data, qint64 from = 0)
    {
        if (from >= data.size())
            return;
        if (m_chunks.empty())
            m_head = from;
        else if (from > 0)
            return push(data.mid(from));
        m_chunks.push_back(data);
        m_size += data.size() - from;
    }
    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // The unsent part of the first chunk.
    const char* frontData() const { return m_chunks.front().constData() + m_head; }
    qint64 frontSize() const { return m_chunks.front().size() - m_head; }
    // Lets go of sent bytes of the first chunk (at most frontSize()).
    void dropFront(qint64 sent)
    {
        m_head += sent;
        m_size -= sent;
        if (m_head == m_chunks.front().size()) {
            m_chunks.pop_front();
            m_head = 0;
        }
    }
    void clear()
    {
        m_chunks.clear();
        m_head = m_size = 0;
    }

private:
    std::deque<QByteArray> m_chunks;
    qint64 m_head = 0;
    qint64 m_size = 0;
};

} // namespace brindock
