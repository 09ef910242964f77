#pragma once

#include "sockets/kernel_pipe.h"
#include "sockets/send_queue.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <memory>

class QSocketNotifier;

namespace brindock
{

// A connected TCP socket handle that the program reads and writes itself, on the loop: a read and a
// write notifier on the handle (the descriptor on Linux, the SOCKET on Windows) and the bytes the
// system has not taken yet, in order. Owns the handle and closes it when destroyed.
//
// Writing sends at once and watches for room only after the system took less than all: Windows tells
// that room has come again only after a send that found none (its write event is an edge), and asks
// anew each time the watch is switched on.
class StreamConnection : public QObject
{
    Q_OBJECT
public:
    enum class ReadResult { Bytes, NothingWaiting, End, Failed };
    // What forwardFrom did besides a ReadResult: it could not go through the system now (bytes of
    // this connection's own are queued, its sending has ended, or the system has no such path), or
    // it stopped because this connection has as much waiting for its peer as it may hold.
    enum class ForwardResult { Bytes, NothingWaiting, End, Failed, Full, Unavailable };

    // The handle must be connected and ready (native::prepareStream).
    explicit StreamConnection(qintptr handle, QObject* parent = nullptr);
    ~StreamConnection() override;

    // Raises readable() while bytes, the end of the stream or a failure wait.
    void watchReading(bool on);
    // One read of at most capacity bytes, appended to buffer.
    ReadResult readInto(QByteArray& buffer, qint64 capacity);

    // Moves what waits on source straight to this connection's stream inside the system, after what
    // is already on its way: moved tells how many bytes. On Failed, source.error() tells why; a send
    // that fails fails this connection as send does.
    ForwardResult forwardFrom(StreamConnection& source, qint64& moved);

    // Sends the first length bytes of data after what is queued; what the system does not take now
    // waits here and goes out as room comes. False when the connection has failed: the bytes are
    // dropped and failed() follows from the loop. After the sending side is shut, bytes are dropped.
    bool send(const QByteArray& data, qint64 length);
    // How much more may be forwarded before this connection holds as much as it may for its peer.
    qint64 forwardRoom() const { return m_pipe ? m_pipe->room() : 0; }
    qint64 queued() const { return m_queue.size() + (m_pipe ? m_pipe->size() : 0); }
    // Ends the sending side once every queued byte is out (at once when none is).
    void shutdownSendingWhenFlushed();
    bool sendingShut() const { return m_sendingShut; }
    // The system's number for the failure that failed() or a failed read told.
    int error() const { return m_error; }
    // Ends the connection at once with a reset, dropping what is queued.
    void closeWithReset();
    // Stops both watches, for an object about to be deleted from the loop.
    void stopWatching();

signals:
    void readable();
    // Queued bytes went out, or the sending side was shut after the last of them.
    void wrote();
    // Sending failed: the connection is broken (error() tells why).
    void failed();

private:
    void writeQueued();
    bool drainPipe();
    bool sendNow(const char* data, qint64 length, qint64& sent);
    void fail(int error);
    void shutIfFlushed();
    void updateReadPolling();

    qintptr m_handle;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    // Read tries while the sending side is shut, where the system's read events are not enough.
    QTimer m_readPoll;
    // Whether the read notifier and m_readPoll are on, kept here as they are asked for every message.
    bool m_reading = false;
    bool m_readPolling = false;
    // Bytes forwarded inside the system wait here first, then what the program queued after them.
    std::unique_ptr<KernelPipe> m_pipe;
    SendQueue m_queue;
    // The read buffer, used again for the next read once what it brought has gone on.
    QByteArray m_spare;
    bool m_shutWhenFlushed = false;
    bool m_sendingShut = false;
    bool m_failed = false;
    int m_error = 0;
};

} // namespace brindock
