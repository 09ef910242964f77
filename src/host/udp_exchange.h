#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <functional>
#include <vector>

namespace brindock::host
{

// One request and its answer over UDP, on the loop: the request is sent at once and again at each
// step of the schedule; the first datagram that `accept` takes is the answer. The socket is connected
// to the peer, so only datagrams from that address and port reach it, and a peer where nothing listens
// (ICMP port unreachable) ends the exchange at once. `done` is called once (never after cancel()),
// and the exchange deletes itself after it.
class UdpExchange : public QObject
{
    Q_OBJECT
public:
    enum class Outcome { Answered, NoAnswer, NothingListens, Failed };
    struct Result {
        Outcome outcome = Outcome::NoAnswer;
        QByteArray answer;
        QString error; // Failed: the socket's error
    };
    using Accept = std::function<bool(const QByteArray& datagram)>;
    using Done = std::function<void(const Result& result)>;

    struct Schedule {
        std::vector<std::chrono::milliseconds> resends; // after the first send, from the start
        std::chrono::milliseconds giveUp;               // from the start
    };
    // Router protocols (PCP, NAT-PMP): a router that answers does so within milliseconds.
    static Schedule routerSchedule();
    // STUN across the internet.
    static Schedule stunSchedule();

    UdpExchange(QHostAddress peer, quint16 port, QByteArray request, Schedule schedule, Accept accept,
                Done done, QObject* parent);
    ~UdpExchange() override;

    void start();
    // Ends it without calling done.
    void cancel();
    // Ends it now with this outcome, as if the socket had told it (a sibling request found that
    // nothing listens on the peer's port): done is called.
    void end(Outcome outcome);

private:
    void onTimer();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void finish(Result result);
    void send();

    QHostAddress m_peer;
    quint16 m_port;
    QByteArray m_request;
    Schedule m_schedule;
    Accept m_accept;
    Done m_done;
    QUdpSocket m_socket;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_started;
    std::size_t m_nextResend = 0;
    bool m_finished = false;
};

} // namespace brindock::host
