#pragma once

#include "sockets/send_queue.h"

#include <QByteArray>
#include <QtGlobal>
#include <deque>

namespace brindock::proxy
{

// What the local game sends before the server link is up, kept in the order it came until it can go.
// The owner bounds it by no longer reading the local link once size() passes its mark.
class HeldBytes
{
public:
    void hold(const QByteArray& chunk)
    {
        if (chunk.isEmpty())
            return;
        m_chunks.push_back(
            holdsMuchMoreThan(chunk, chunk.size()) ? QByteArray(chunk.constData(), chunk.size()) : chunk);
        m_size += chunk.size();
    }
    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_chunks.empty(); }
    // Hands each chunk to send, oldest first; a chunk is let go only once send has taken it, so an
    // error thrown by send leaves the rest (that chunk included) held.
    template <typename Send> void sendAll(Send&& send)
    {
        while (!m_chunks.empty()) {
            send(m_chunks.front());
            m_size -= m_chunks.front().size();
            m_chunks.pop_front();
        }
    }
    void clear()
    {
        m_chunks.clear();
        m_size = 0;
    }

private:
    std::deque<QByteArray> m_chunks;
    qint64 m_size = 0;
};

} // namespace brindock::proxy
