/*
 * Keeps a closed connection alive until its queue has gone out, in an object that owns the
 * connection and deletes itself. Each write signal leads to a check of the queue; once it is
 * empty, the connection is either reset or has its sending side shut, while whatever arrives is
 * read and dropped. The peer's end, a failure and the linger timer all lead to finish().
 */
#include "sockets/lingering_close.h"

#include "sockets/stream_connection.h"

#include <QTimer>

namespace brindock
{

namespace
{

class LingeringClose : public QObject
{
public:
    LingeringClose(StreamConnection* connection, LingerEnd end, bool peerEnded, QObject* parent)
        : QObject(parent), m_connection(connection), m_end(end), m_peerEnded(peerEnded)
    {
        setObjectName(kLingeringName);
        // Drops the former owner's handlers. It must come before the connects below, which it
        // would remove as well.
        m_connection->disconnect();
        m_connection->setParent(this);
        connect(m_connection, &StreamConnection::wrote, this, &LingeringClose::endWhenFlushed);
        connect(m_connection, &StreamConnection::failed, this, &LingeringClose::finish);
        connect(m_connection, &StreamConnection::readable, this, &LingeringClose::discard);
    }

    void start(int lingerMilliseconds)
    {
        QTimer::singleShot(lingerMilliseconds, this, &LingeringClose::finish);
        m_connection->watchReading(!m_peerEnded);
        // With nothing queued no write may follow to trigger the check, so it is made once by
        // hand.
        endWhenFlushed();
    }

private:
    void endWhenFlushed()
    {
        if (m_finished || m_connection->queued() > 0)
            return;
        if (m_end == LingerEnd::Reset) {
            m_connection->closeWithReset();
            finish();
            return;
        }
        m_connection->shutdownSendingWhenFlushed();
        // Otherwise discard() finishes when the peer's end arrives.
        if (m_peerEnded)
            finish();
    }

    void discard()
    {
        m_scratch.resize(0);
        switch (m_connection->readInto(m_scratch, 64 << 10)) {
        case StreamConnection::ReadResult::Bytes:
        case StreamConnection::ReadResult::NothingWaiting:
            return;
        case StreamConnection::ReadResult::End:
            m_peerEnded = true;
            m_connection->watchReading(false);
            // With bytes still queued, endWhenFlushed() finishes later, as m_peerEnded is now set.
            if (m_connection->sendingShut())
                finish();
            return;
        case StreamConnection::ReadResult::Failed:
            finish();
            return;
        }
    }

    // Never deleted on the spot: this runs inside the connection's own signals.
    void finish()
    {
        // The timer or a signal can come again before the deferred deletion.
        if (m_finished)
            return;
        m_finished = true;
        m_connection->stopWatching();
        deleteLater();
    }

    StreamConnection* m_connection;
    LingerEnd m_end;
    bool m_peerEnded;
    bool m_finished = false;
    QByteArray m_scratch;
};

} // namespace

void lingerThenClose(StreamConnection* connection, LingerEnd end, bool peerEnded, int lingerMilliseconds,
                     QObject* parent)
{
    (new LingeringClose(connection, end, peerEnded, parent))->start(lingerMilliseconds);
}

} // namespace brindock
