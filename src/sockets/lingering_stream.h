#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <deque>

// A connection the program has let go: it hands the peer what is still queued, then ends its sending
// side and waits for the peer's end, throwing away what still comes, and closes. Closing at once
// instead would cut the queue, and closing with unread bytes makes the system reset the connection,
// which can destroy bytes the peer has not read yet. It gives up after `lingerMilliseconds`.
class LingeringStream : public QObject
{
    Q_OBJECT
public:
    LingeringStream(qintptr handle, std::deque<QByteArray> queue, qint64 head, bool peerEnded,
                    int lingerMilliseconds, QObject* parent);
    ~LingeringStream() override;

private:
    void sendQueued();
    void discardIncoming();
    void finish();

    qintptr m_handle;
    std::deque<QByteArray> m_queue;
    qint64 m_head;
    bool m_peerEnded;
    bool m_sendingShut = false;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    QTimer m_giveUp;
};
