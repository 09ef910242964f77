/*
 * Empties a queue of chunks into a socket handle that it owns, driven by two notifiers and a
 * one-shot timer. Sending goes on whenever the socket has room and shuts the sending side after
 * the last byte, while incoming bytes are read and dropped. Whichever direction ends last calls
 * finish(), as do a failure and the timer; the destructor then closes the handle.
 */
#include "sockets/lingering_stream.h"

#include "sockets/native_socket.h"

LingeringStream::LingeringStream(qintptr handle, std::deque<QByteArray> queue, qint64 head, bool peerEnded,
                                 int lingerMilliseconds, QObject* parent)
    : QObject(parent), m_handle(handle), m_queue(std::move(queue)), m_head(head), m_peerEnded(peerEnded),
      m_readable(handle, QSocketNotifier::Read), m_writable(handle, QSocketNotifier::Write)
{
    connect(&m_readable, &QSocketNotifier::activated, this, &LingeringStream::discardIncoming);
    connect(&m_writable, &QSocketNotifier::activated, this, &LingeringStream::sendQueued);
    m_readable.setEnabled(!m_peerEnded);
    m_giveUp.setSingleShot(true);
    connect(&m_giveUp, &QTimer::timeout, this, &LingeringStream::finish);
    m_giveUp.start(lingerMilliseconds);
    // This may already reach finish(), whose deferred deletion leaves the object valid until the
    // event loop runs.
    sendQueued();
}

LingeringStream::~LingeringStream()
{
    // Both notifiers stop before the close, since the system may give the same handle number to a
    // new socket.
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    brindock::native::closeHandle(m_handle);
}

void LingeringStream::sendQueued()
{
    while (!m_queue.empty()) {
        const QByteArray& front = m_queue.front();
        const qint64 sent =
            brindock::native::sendSome(m_handle, front.constData() + m_head, front.size() - m_head);
        if (sent < 0) {
            finish(); // the peer has gone for good
            return;
        }
        if (sent == 0) {
            m_writable.setEnabled(true);
            return;
        }
        // A 1000-byte chunk with m_head 300 offers 700 bytes; if 500 are taken, m_head becomes 800
        // and the next round offers 200.
        m_head += sent;
        if (m_head == front.size()) {
            m_queue.pop_front();
            m_head = 0;
        }
    }
    m_writable.setEnabled(false);
    if (!m_sendingShut) {
        m_sendingShut = true;
        brindock::native::shutdownSending(m_handle);
    }
    if (m_peerEnded)
        finish();
}

void LingeringStream::discardIncoming()
{
    char sink[16 << 10];
    const qint64 got = brindock::native::receiveSome(m_handle, sink, sizeof sink);
    if (got == -1 || got > 0)
        return;
    // The peer's end (or its failure): once the queue is out there is nothing left to wait for.
    m_peerEnded = true;
    // A socket at its end stays readable, so the notifier would fire without pause.
    m_readable.setEnabled(false);
    if (got < -1 || m_sendingShut)
        finish();
}

void LingeringStream::finish()
{
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    m_giveUp.stop();
    deleteLater();
}
