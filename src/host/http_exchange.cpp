#include "host/http_exchange.h"

#include "base/dispatch.h"

using namespace std::chrono_literals;

namespace brindock::host
{

namespace
{

// A router answers its own LAN within milliseconds; a silent one, or one that trickles an answer
// that never ends, must not hold the session: the limit runs from the start, whatever comes.
constexpr auto kTimeLimit = 2500ms;

} // namespace

HttpExchange::HttpExchange(http::Url url, QByteArray request, Done done, QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_request(std::move(request)), m_done(std::move(done))
{
    m_timer.setSingleShot(true);
    m_socket.setReadBufferSize(http::kMaxResponse);
    brindock::bind(&m_timer, &QTimer::timeout, this,
                   [this] { finish(std::nullopt, QStringLiteral("no answer in time")); });
    brindock::bind(&m_socket, &QTcpSocket::connected, this, [this] {
        m_socket.write(m_request);
        m_socket.flush();
        m_requestSent = true;
    });
    brindock::bind(&m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
    brindock::bind(&m_socket, &QTcpSocket::disconnected, this, [this] { onEnded(); });
    brindock::bind(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            onEnded();
        else
            finish(std::nullopt, m_socket.errorString());
    });
}

void HttpExchange::start()
{
    // One limit covers connecting, sending and the whole answer; arriving data does not extend it.
    m_timer.start(kTimeLimit);
    m_socket.connectToHost(m_url.host, m_url.port);
}

void HttpExchange::readSome()
{
    // One byte past the limit at most: enough to know the answer is too long, and no more is kept.
    m_received += m_socket.read(http::kMaxResponse + 1 - m_received.size());
}

QString HttpExchange::tooLong() const
{
    return m_received.size() > http::kMaxResponse
               ? QStringLiteral("the answer is longer than %1 KiB").arg(http::kMaxResponse / 1024)
               : QString();
}

void HttpExchange::onReadyRead()
{
    if (!m_done)
        return;
    readSome();
    bool malformed = false;
    const auto response = http::parseResponse(m_received, false, &malformed);
    if (response)
        finish(response, {});
    else if (malformed)
        finish(std::nullopt, tooLong().isEmpty() ? QStringLiteral("not an HTTP answer") : tooLong());
}

void HttpExchange::onEnded()
{
    if (!m_done)
        return;
    readSome();
    bool malformed = false;
    const auto response = http::parseResponse(m_received, true, &malformed);
    const QString why =
        tooLong().isEmpty() ? QStringLiteral("the connection ended before the answer") : tooLong();
    finish(response, response ? QString() : why);
}

void HttpExchange::finish(const std::optional<http::Response>& response, const QString& error)
{
    if (!m_done)
        return;
    const Done done = std::move(m_done);
    m_done = nullptr;
    m_timer.stop();
    m_socket.abort();
    deleteLater();
    done(response, error, m_requestSent);
}

HttpExchange::~HttpExchange()
{
    // A socket being destroyed may still tell its end; nobody is called back from here on.
    m_done = nullptr;
    m_socket.disconnect(this);
}

} // namespace brindock::host
