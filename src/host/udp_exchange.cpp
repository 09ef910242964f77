#include "host/udp_exchange.h"

#include "base/dispatch.h"

#include <QNetworkDatagram>

using namespace std::chrono_literals;

namespace brindock::host
{

UdpExchange::Schedule UdpExchange::routerSchedule()
{
    return {{250ms, 600ms}, 1200ms};
}

UdpExchange::Schedule UdpExchange::stunSchedule()
{
    return {{500ms, 1500ms}, 3000ms};
}

UdpExchange::UdpExchange(QHostAddress peer, quint16 port, QByteArray request, Schedule schedule,
                         Accept accept, Done done, QObject* parent)
    : QObject(parent), m_peer(std::move(peer)), m_port(port), m_request(std::move(request)),
      m_schedule(std::move(schedule)), m_accept(std::move(accept)), m_done(std::move(done))
{
    m_timer.setSingleShot(true);
    brindock::bind(&m_timer, &QTimer::timeout, this, [this] { onTimer(); });
    brindock::bind(&m_socket, &QUdpSocket::readyRead, this, [this] { onReadyRead(); });
    brindock::bind(&m_socket, &QUdpSocket::errorOccurred, this,
                   [this](QAbstractSocket::SocketError error) { onError(error); });
}

void UdpExchange::start()
{
    m_started = std::chrono::steady_clock::now();
    // A UDP connect only fixes the peer; it is done when the call returns.
    m_socket.connectToHost(m_peer, m_port);
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        // Told from the loop, so that the caller's code after start() runs first, as for every outcome.
        QTimer::singleShot(0, this, [this, error = m_socket.errorString()] {
            brindock::dispatch([&] { finish({Outcome::Failed, {}, error}); });
        });
        return;
    }
    send();
    onTimer();
}

void UdpExchange::cancel()
{
    m_finished = true;
    m_timer.stop();
    m_socket.abort();
    deleteLater();
}

void UdpExchange::end(Outcome outcome)
{
    finish({outcome, {}, {}});
}

void UdpExchange::send()
{
    // A full send buffer or a transient error is the same as a lost datagram: the next resend covers it.
    m_socket.write(m_request);
}

void UdpExchange::onTimer()
{
    if (m_finished)
        return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started);
    while (m_nextResend < m_schedule.resends.size() && m_schedule.resends[m_nextResend] <= elapsed) {
        send();
        ++m_nextResend;
    }
    if (elapsed >= m_schedule.giveUp) {
        finish({Outcome::NoAnswer, {}, {}});
        return;
    }
    const auto next =
        m_nextResend < m_schedule.resends.size() ? m_schedule.resends[m_nextResend] : m_schedule.giveUp;
    m_timer.start(std::max(next - elapsed, 1ms));
}

void UdpExchange::onReadyRead()
{
    bool any = false;
    while (!m_finished && m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        any = true;
        if (m_accept(datagram.data()))
            finish({Outcome::Answered, datagram.data(), {}});
    }
    // A connected UDP socket becomes readable with nothing to read only for a pending error: the
    // peer's ICMP "port unreachable", which Qt's peek takes without telling it.
    if (!any && !m_finished)
        finish({Outcome::NothingListens, {}, {}});
}

void UdpExchange::onError(QAbstractSocket::SocketError error)
{
    if (m_finished)
        return;
    if (error == QAbstractSocket::ConnectionRefusedError) {
        finish({Outcome::NothingListens, {}, {}});
        return;
    }
    // Other errors on a connected UDP socket (a network gone for a moment) do not end it: the resends
    // and the time limit do.
}

void UdpExchange::finish(Result result)
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    m_socket.abort();
    deleteLater();
    const Done done = std::move(m_done);
    done(result);
}

UdpExchange::~UdpExchange()
{
    // A socket being destroyed may still tell its end; nobody is called back from here on.
    m_done = nullptr;
    m_socket.disconnect(this);
}

} // namespace brindock::host
