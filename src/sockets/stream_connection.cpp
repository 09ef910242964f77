#include "sockets/stream_connection.h"

#include "sockets/native_socket.h"

#include <QSocketNotifier>
#include <algorithm>

namespace brindock
{

namespace
{

constexpr int kReadPollMilliseconds = 5;

} // namespace

StreamConnection::StreamConnection(qintptr handle, QObject* parent)
    : QObject(parent), m_handle(handle),
      m_readNotifier(new QSocketNotifier(handle, QSocketNotifier::Read, this)),
      m_writeNotifier(new QSocketNotifier(handle, QSocketNotifier::Write, this))
{
    m_writeNotifier->setEnabled(false);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &StreamConnection::readable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &StreamConnection::writeQueued);
    m_readPoll.setInterval(kReadPollMilliseconds);
    connect(&m_readPoll, &QTimer::timeout, this, &StreamConnection::readable);
}

StreamConnection::~StreamConnection()
{
    stopWatching();
    // The notifiers go before the handle they watch.
    delete m_readNotifier;
    delete m_writeNotifier;
    if (m_handle >= 0)
        native::closeHandle(m_handle);
}

void StreamConnection::stopWatching()
{
    m_readNotifier->setEnabled(false);
    m_reading = false;
    m_writeNotifier->setEnabled(false);
    m_readPoll.stop();
    m_readPolling = false;
}

void StreamConnection::watchReading(bool on)
{
    if (m_handle >= 0 && m_reading != on) {
        m_reading = on;
        m_readNotifier->setEnabled(on);
    }
    updateReadPolling();
}

void StreamConnection::updateReadPolling()
{
    const bool poll = m_handle >= 0 && m_sendingShut && m_reading && native::readsNeedPollingAfterShutdown();
    if (poll == m_readPolling)
        return;
    m_readPolling = poll;
    if (poll)
        m_readPoll.start();
    else
        m_readPoll.stop();
}

StreamConnection::ReadResult StreamConnection::readInto(QByteArray& buffer, qint64 capacity)
{
    if (m_handle < 0 || capacity <= 0)
        return ReadResult::NothingWaiting;
    const bool intoSpare = buffer.isEmpty();
    QByteArray& target = intoSpare ? m_spare : buffer;
    // The kept buffer is used again once the bytes it handed on are let go; while a queue still holds
    // them, a new one is taken (never a copy of what it held).
    if (intoSpare && !m_spare.isDetached())
        m_spare = QByteArray();
    const qsizetype had = intoSpare ? 0 : buffer.size();
    target.resize(had + capacity);
    const qint64 got = native::receiveSome(m_handle, target.data() + had, capacity);
    target.resize(had + std::max<qint64>(got, 0));
    if (got == native::kNothingWaiting)
        return ReadResult::NothingWaiting;
    if (got == 0) {
        if (const int reset = m_sendingShut ? 0 : native::resetHiddenByEnd(m_handle)) {
            m_error = reset;
            return ReadResult::Failed;
        }
        return ReadResult::End;
    }
    if (got == native::kReceiveFailed) {
        m_error = native::lastSystemError();
        return ReadResult::Failed;
    }
    // Handed on in the kept buffer itself: a message relayed at once costs no allocation and no
    // copy. Whoever keeps the bytes longer (the send queue, the bytes held for a link not yet up)
    // keeps a copy of just them where the buffer is much larger than they are.
    if (intoSpare)
        buffer = m_spare;
    return ReadResult::Bytes;
}

StreamConnection::ForwardResult StreamConnection::forwardFrom(StreamConnection& source, qint64& moved)
{
    moved = 0;
    // Bytes the program queued go before anything that comes after them.
    if (!m_queue.isEmpty() || m_failed || m_sendingShut || m_handle < 0 || source.m_handle < 0)
        return ForwardResult::Unavailable;
    if (!m_pipe && !(m_pipe = KernelPipe::open()))
        return ForwardResult::Unavailable;
    if (m_pipe->room() <= 0)
        return ForwardResult::Full;
    const qint64 got = m_pipe->fillFrom(source.m_handle);
    if (got == KernelPipe::kFailed) {
        source.m_error = native::lastSystemError();
        return ForwardResult::Failed;
    }
    if (got == 0)
        return ForwardResult::End;
    if (got == KernelPipe::kNothingWaiting)
        // The system says the same when the pipe has no slot left for them.
        return m_pipe->size() > 0 ? ForwardResult::Full : ForwardResult::NothingWaiting;
    moved = got;
    drainPipe();
    return ForwardResult::Bytes;
}

// Hands the system what it takes of the pipe; true when the pipe is empty now. Until then the write
// watch is on, and what the program queues waits behind the pipe's bytes.
bool StreamConnection::drainPipe()
{
    if (!m_pipe || m_pipe->size() == 0)
        return true;
    if (m_pipe->drainTo(m_handle) < 0) {
        fail(native::lastSystemError());
        return false;
    }
    if (m_pipe->size() == 0)
        return true;
    m_writeNotifier->setEnabled(true);
    return false;
}

bool StreamConnection::sendNow(const char* data, qint64 length, qint64& sent)
{
    // Until the system takes none: Windows tells of room again only after a send that found none.
    while (sent < length) {
        const qint64 put = native::sendSome(m_handle, data + sent, length - sent);
        if (put < 0) {
            fail(native::lastSystemError());
            return false;
        }
        if (put == 0)
            break;
        sent += put;
    }
    return true;
}

bool StreamConnection::send(const QByteArray& data, qint64 length)
{
    if (m_failed || m_handle < 0)
        return false;
    if (m_sendingShut || length <= 0)
        return true;
    qint64 sent = 0;
    if (queued() == 0 && !sendNow(data.constData(), length, sent))
        return false;
    if (sent == length)
        return true;
    if (length == data.size() && !holdsMuchMoreThan(data, length - sent))
        m_queue.push(data, sent);
    else
        m_queue.push(QByteArray(data.constData() + sent, length - sent));
    m_writeNotifier->setEnabled(true);
    return true;
}

void StreamConnection::writeQueued()
{
    if (!drainPipe()) {
        if (!m_failed)
            emit wrote();
        return;
    }
    while (!m_queue.isEmpty()) {
        qint64 sent = 0;
        if (!sendNow(m_queue.frontData(), m_queue.frontSize(), sent))
            return;
        if (sent == 0)
            break;
        m_queue.dropFront(sent);
    }
    if (m_queue.isEmpty()) {
        m_writeNotifier->setEnabled(false);
        shutIfFlushed();
    }
    emit wrote();
}

void StreamConnection::shutdownSendingWhenFlushed()
{
    m_shutWhenFlushed = true;
    shutIfFlushed();
}

void StreamConnection::shutIfFlushed()
{
    if (m_shutWhenFlushed && !m_sendingShut && queued() == 0 && !m_failed && m_handle >= 0) {
        native::shutdownSending(m_handle);
        m_sendingShut = true;
        updateReadPolling();
    }
}

void StreamConnection::fail(int error)
{
    m_error = error;
    m_failed = true;
    m_queue.clear();
    m_pipe.reset();
    m_writeNotifier->setEnabled(false);
    // Told from the loop, not from inside the send that found it.
    QMetaObject::invokeMethod(this, &StreamConnection::failed, Qt::QueuedConnection);
}

void StreamConnection::closeWithReset()
{
    if (m_handle < 0)
        return;
    // The notifiers stay, switched off, until the object goes: this may run inside their own signal.
    stopWatching();
    native::closeWithReset(m_handle);
    m_handle = -1;
    m_queue.clear();
    m_pipe.reset();
}

} // namespace brindock
