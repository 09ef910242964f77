#include "sockets/hand_on.h"

#include "sockets/native_socket.h"

#include <QSocketNotifier>
#include <QTimer>

namespace brindock
{

namespace
{

// Sends at once what the system takes, and waits for room only after it took less: Windows tells
// that room has come again only after a send that found none (its write event is an edge), so the
// writer never waits for a notifier before it has tried.
class HandOnWriter : public QObject
{
public:
    HandOnWriter(qintptr handle, std::deque<QByteArray> chunks, qint64 head, QObject* parent)
        : QObject(parent), m_handle(handle), m_queue(std::move(chunks)), m_offset(head)
    {
    }
    ~HandOnWriter() override { finish(); }

    void start(int lingerMilliseconds)
    {
        QTimer::singleShot(lingerMilliseconds, this, [this] { end(); });
        pump();
    }

private:
    void pump()
    {
        while (!m_queue.empty()) {
            const QByteArray& front = m_queue.front();
            const qint64 put =
                native::sendSome(m_handle, front.constData() + m_offset, front.size() - m_offset);
            if (put < 0)
                break; // the peer has gone for good
            if (put == 0) {
                waitForRoom();
                return;
            }
            m_offset += put;
            if (m_offset == front.size()) {
                m_queue.pop_front();
                m_offset = 0;
            }
        }
        end();
    }

    // Watching for room asks the system anew, and Windows tells room that is there already when the
    // watch starts, so no room is missed between the send and the watch.
    void waitForRoom()
    {
        if (!m_notifier) {
            m_notifier = new QSocketNotifier(m_handle, QSocketNotifier::Write, this);
            connect(m_notifier, &QSocketNotifier::activated, this, [this] {
                m_notifier->setEnabled(false);
                pump();
            });
        }
        m_notifier->setEnabled(true);
    }

    // Ends the stream after the last byte and lets the handle go.
    void finish()
    {
        if (m_handle < 0)
            return;
        if (m_notifier)
            m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
        native::shutdownSending(m_handle);
        native::closeHandle(m_handle);
        m_handle = -1;
    }

    void end()
    {
        finish();
        deleteLater();
    }

    qintptr m_handle;
    std::deque<QByteArray> m_queue;
    qint64 m_offset;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace

void handOn(qintptr handle, std::deque<QByteArray> chunks, qint64 head, int lingerMilliseconds,
            QObject* parent)
{
    (new HandOnWriter(handle, std::move(chunks), head, parent))->start(lingerMilliseconds);
}

} // namespace brindock
