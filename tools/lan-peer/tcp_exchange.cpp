/*
 * Runs one test exchange over a TCP socket and reports how it went. start() calls begin() at once
 * or leaves that to the first data, and then arriving bytes pass through takeAvailable and consume
 * to the handler of the mode. Echo, script and bulk each end in complete(), which records the
 * first result and may close the socket. onDisconnected takes in the last bytes and emits finished
 * once. Sink only counts what it receives.
 */
#include "tcp_exchange.h"

#include "event_log.h"
#include "game_script.h"

#include <QTcpSocket>
#include <algorithm>
#include <cstring>

namespace lanpeer
{

namespace
{

constexpr qint64 kWriteChunk = 256 * 1024;
// Bounds what waits in the socket's queue, so a large stream to a stalled peer is not generated
// into memory all at once.
constexpr qint64 kWriteQueueLimit = 2 * 1024 * 1024;
constexpr int kSlowReadTickMs = 10;

// Seeds the payload by index, so a stale reply does not pass for the current one, except by chance
// in very small messages.
QByteArray echoMessage(int index, int size)
{
    StreamPattern pattern(0xEC40000ull + quint64(index));
    return pattern.next(size);
}

} // namespace

std::optional<ExchangeMode> parseExchangeMode(const QString& text)
{
    if (text == QLatin1String("echo"))
        return ExchangeMode::Echo;
    if (text == QLatin1String("script"))
        return ExchangeMode::Script;
    if (text == QLatin1String("bulk"))
        return ExchangeMode::Bulk;
    if (text == QLatin1String("sink"))
        return ExchangeMode::Sink;
    return std::nullopt;
}

// The inverse of parseExchangeMode, so a new mode needs its name in both.
QString exchangeModeName(ExchangeMode mode)
{
    switch (mode) {
    case ExchangeMode::Echo:
        return QStringLiteral("echo");
    case ExchangeMode::Script:
        return QStringLiteral("script");
    case ExchangeMode::Bulk:
        return QStringLiteral("bulk");
    case ExchangeMode::Sink:
        return QStringLiteral("sink");
    }
    return {};
}

TcpExchange::TcpExchange(QTcpSocket* socket, bool isClient, int connection, const ExchangeOptions& options,
                         QObject* parent)
    : QObject(parent), m_socket(socket), m_isClient(isClient), m_connection(connection), m_options(options),
      m_sendPattern(options.seed), m_expectPattern(options.peerSeed)
{
    // Settled here so that the code below can treat bulkExpect as a real count, where 0 means
    // nothing is expected.
    if (m_options.bulkExpect < 0)
        m_options.bulkExpect = m_options.bulkBytes;
    if (m_options.readRate > 0) {
        // A small read buffer makes the kernel's window close behind it, so the sender really stalls.
        m_socket->setReadBufferSize(64 * 1024);
        m_readTimer.setInterval(kSlowReadTickMs);
        // Turns the rate into a share for each tick: 1M is 1048576 * 10 / 1000, so 10485 bytes
        // every 10 ms. readyRead is left unconnected in this case, as it would take everything at
        // once.
        connect(&m_readTimer, &QTimer::timeout, this,
                [this] { takeAvailable(std::max<qint64>(1, m_options.readRate * kSlowReadTickMs / 1000)); });
    } else {
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { takeAvailable(-1); });
    }
    // Room in the queue is what drives the bulk stream on, since pumpBulk stops when the queue is
    // full.
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64) {
        if (m_options.mode == ExchangeMode::Bulk)
            pumpBulk();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &TcpExchange::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        emitEvent(QStringLiteral("tcp-error"),
                  {{"conn", conn()}, {"error", textValue(m_socket->errorString())}});
        // A failed connect ends unconnected without a disconnected signal, so it is handled here.
        // Where both signals come, m_ended keeps the second from counting.
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            onDisconnected();
    });
}

QString TcpExchange::conn() const
{
    return QString::number(m_connection);
}

void TcpExchange::start()
{
    if (m_options.readRate > 0)
        m_readTimer.start();
    // A client begins at once whatever startOnData says, because two sides waiting for data would
    // wait forever.
    if (m_isClient || !m_options.startOnData)
        begin();
    // Takes bytes that arrived before readyRead was connected. The limit of 0 leaves them to the
    // timer for a slow reader.
    takeAvailable(m_options.readRate > 0 ? 0 : -1);
}

void TcpExchange::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    switch (m_options.mode) {
    case ExchangeMode::Echo:
        // The echo host has nothing to begin with: it only returns what it gets.
        if (m_isClient)
            sendEchoMessage();
        break;
    case ExchangeMode::Script:
        runScript();
        break;
    case ExchangeMode::Bulk:
        m_bulkClock.start();
        // Also reports the sending as done when bulkBytes is 0, since no bytesWritten signal would
        // come to do it.
        pumpBulk();
        reportBulkReceived(); // when nothing is expected
        checkBulkDone();
        break;
    case ExchangeMode::Sink:
        break;
    }
}

void TcpExchange::write(const QByteArray& data)
{
    m_socket->write(data);
    // Hands the bytes to the system now instead of on the next turn of the event loop, which would
    // otherwise add to the round trip time.
    m_socket->flush();
    m_sent += data.size();
}

void TcpExchange::takeAvailable(qint64 limit)
{
    if (limit == 0)
        return;
    const QByteArray data = limit < 0 ? m_socket->readAll() : m_socket->read(limit);
    if (!data.isEmpty())
        consume(data);
}

void TcpExchange::consume(const QByteArray& data)
{
    m_received += data.size();
    // For a host that waits for data, the first bytes begin the exchange before they are handled,
    // so the bulk clock runs and the script has sent any opening steps of its own.
    if (!m_begun)
        begin();
    switch (m_options.mode) {
    case ExchangeMode::Echo:
        consumeEcho(data);
        break;
    case ExchangeMode::Script:
        consumeScript(data);
        break;
    case ExchangeMode::Bulk:
        consumeBulk(data);
        break;
    case ExchangeMode::Sink:
        break;
    }
}

void TcpExchange::sendEchoMessage()
{
    m_echoExpected = echoMessage(m_echoIndex, m_options.echoSize);
    m_echoClock.start();
    write(m_echoExpected);
}

void TcpExchange::consumeEcho(const QByteArray& data)
{
    // The host does not look for message borders and sends back whatever piece arrived. Only the
    // client puts messages together.
    if (!m_isClient) {
        write(data);
        return;
    }
    if (m_done)
        return;
    m_buffer += data;
    // TCP may cut a message anywhere: a 64 byte reply can come as 40 and 24, and only the second
    // piece passes this test.
    while (!m_done && m_buffer.size() >= m_echoExpected.size()) {
        // Read before the comparison, so that checking the message is not part of its time.
        const qint64 elapsed = m_echoClock.nsecsElapsed();
        if (m_buffer.left(m_echoExpected.size()) != m_echoExpected) {
            emitEvent(QStringLiteral("echo-mismatch"),
                      {{"conn", conn()}, {"index", QString::number(m_echoIndex)}});
            complete(false);
            return;
        }
        m_buffer.remove(0, m_echoExpected.size());
        m_roundTripsNs.push_back(elapsed);
        if (++m_echoIndex >= m_options.echoCount) {
            std::vector<qint64> sorted = m_roundTripsNs;
            std::sort(sorted.begin(), sorted.end());
            // Turns nanoseconds into microseconds. With 200 round trips the median is entry 100
            // and p99 entry 198. With one, all four figures are entry 0.
            const auto us = [&](size_t i) { return QString::number(double(sorted[i]) / 1000.0, 'f', 1); };
            const size_t n = sorted.size();
            emitEvent(QStringLiteral("echo-done"), {{"conn", conn()},
                                                    {"count", QString::number(n)},
                                                    {"size", QString::number(m_options.echoSize)},
                                                    {"ok", m_buffer.isEmpty() ? "1" : "0"},
                                                    {"min-us", us(0)},
                                                    {"median-us", us(n / 2)},
                                                    {"p99-us", us(std::min(n - 1, n * 99 / 100))},
                                                    {"max-us", us(n - 1)}});
            // Bytes left over after the last reply make the run fail, although every message
            // matched.
            complete(m_buffer.isEmpty());
            return;
        }
        sendEchoMessage();
    }
}

// Sends this side's steps up to the next one that belongs to the peer. If steps 1 and 2 are ours
// and 3 is not, it sends two and returns, and consumeScript goes on from there.
void TcpExchange::runScript()
{
    const auto& script = gameScript();
    while (m_step < script.size() && script[m_step].fromClient == m_isClient) {
        write(script[m_step].bytes);
        emitEvent(QStringLiteral("script-step"), {{"conn", conn()},
                                                  {"step", QString::number(m_step + 1)},
                                                  {"dir", "sent"},
                                                  {"len", QString::number(script[m_step].bytes.size())}});
        ++m_step;
    }
    // Reached from either side of the last step: after sending it here, or when consumeScript has
    // received it and calls in again.
    if (m_step >= script.size() && !m_done) {
        emitEvent(QStringLiteral("script-done"),
                  {{"conn", conn()}, {"steps", QString::number(script.size())}, {"ok", "1"}});
        complete(true);
    }
}

void TcpExchange::consumeScript(const QByteArray& data)
{
    if (m_done)
        return;
    m_buffer += data;
    const auto& script = gameScript();
    while (m_step < script.size() && script[m_step].fromClient != m_isClient) {
        const QByteArray& expected = script[m_step].bytes;
        if (m_buffer.size() < expected.size()) {
            // A short buffer is worth waiting on only while it matches the start of the step. If 4
            // of 10 bytes are in and differ, the script fails now and not after a wait for the
            // rest.
            if (!expected.startsWith(m_buffer))
                break;
            return;
        }
        if (!m_buffer.startsWith(expected))
            break;
        m_buffer.remove(0, expected.size());
        emitEvent(QStringLiteral("script-step"), {{"conn", conn()},
                                                  {"step", QString::number(m_step + 1)},
                                                  {"dir", "received"},
                                                  {"len", QString::number(expected.size())}});
        ++m_step;
        // Sends our answer before the loop looks at the buffer again, which may already hold part
        // of the peer's next step.
        runScript();
        if (m_done)
            return;
    }
    // Still being on a step of the peer means the loop broke off on bytes that do not match. Steps
    // are counted from 1 in the events.
    if (m_step < script.size() && script[m_step].fromClient != m_isClient) {
        emitEvent(QStringLiteral("script-done"), {{"conn", conn()},
                                                  {"steps", QString::number(script.size())},
                                                  {"ok", "0"},
                                                  {"failed-step", QString::number(m_step + 1)}});
        complete(false);
    } else if (!m_buffer.isEmpty()) {
        emitEvent(QStringLiteral("script-extra"),
                  {{"conn", conn()}, {"len", QString::number(m_buffer.size())}});
    }
}

void TcpExchange::pumpBulk()
{
    if (!m_begun || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Without any progress on the socket, eight chunks of 256 KiB reach the 2 MiB limit and the
    // loop stops until bytesWritten calls again.
    while (m_sent < m_options.bulkBytes && m_socket->bytesToWrite() < kWriteQueueLimit) {
        const QByteArray chunk = m_sendPattern.next(std::min(kWriteChunk, m_options.bulkBytes - m_sent));
        m_sentHash.addData(chunk);
        m_socket->write(chunk);
        m_sent += chunk.size();
    }
    // Waits for the socket's own queue to empty, so the time covers handing all bytes to the
    // system. It does not show that the peer has read them.
    if (m_sent >= m_options.bulkBytes && m_socket->bytesToWrite() == 0 && !m_sentReported) {
        m_sentReported = true;
        emitEvent(QStringLiteral("bulk-sent"), {{"conn", conn()},
                                                {"bytes", QString::number(m_sent)},
                                                {"sha256", QString::fromLatin1(m_sentHash.result().toHex())},
                                                {"ms", QString::number(m_bulkClock.elapsed())}});
        checkBulkDone();
    }
}

void TcpExchange::consumeBulk(const QByteArray& data)
{
    // Splits off what goes beyond the expected count: with 100 expected, 90 received and 25
    // arriving, 10 are checked and 15 count as extra.
    const qint64 wanted = std::min<qint64>(data.size(), m_options.bulkExpect - m_bulkReceived);
    if (wanted > 0) {
        const QByteArray part = data.left(wanted);
        // Taken even after a difference was found, so that the pattern stays at the same offset as
        // the received stream.
        const QByteArray expected = m_expectPattern.next(wanted);
        if (m_firstDiff < 0 && part != expected) {
            qint64 i = 0;
            // Needs no bound, because both arrays are equally long and known to differ.
            while (part.at(i) == expected.at(i))
                ++i;
            m_firstDiff = m_bulkReceived + i;
        }
        m_receivedHash.addData(part);
        m_bulkReceived += wanted;
    }
    // Counted before the report below, so surplus bytes in the same read as the last expected ones
    // still make the exchange fail.
    m_extra += data.size() - std::max<qint64>(wanted, 0);
    reportBulkReceived();
}

void TcpExchange::reportBulkReceived()
{
    if (m_bulkReceived >= m_options.bulkExpect && !m_receivedReported) {
        m_receivedReported = true;
        emitEvent(QStringLiteral("bulk-received"),
                  {{"conn", conn()},
                   {"bytes", QString::number(m_bulkReceived)},
                   {"sha256", QString::fromLatin1(m_receivedHash.result().toHex())},
                   {"intact", m_firstDiff < 0 ? "1" : "0"},
                   {"first-diff", QString::number(m_firstDiff)},
                   {"ms", QString::number(m_bulkClock.isValid() ? m_bulkClock.elapsed() : 0)}});
        checkBulkDone();
    }
}

// Sending and receiving may finish in either order, so both reports call this and the later one
// gets through.
void TcpExchange::checkBulkDone()
{
    if (m_done || !m_sentReported || !m_receivedReported)
        return;
    const bool ok = m_firstDiff < 0 && m_extra == 0;
    emitEvent(QStringLiteral("bulk-done"), {{"conn", conn()},
                                            {"ok", ok ? "1" : "0"},
                                            {"sent", QString::number(m_sent)},
                                            {"received", QString::number(m_bulkReceived)},
                                            {"ms", QString::number(m_bulkClock.elapsed())}});
    complete(ok);
}

void TcpExchange::complete(bool ok)
{
    if (m_done)
        return;
    // Both fields are set before the close, because disconnectFromHost can emit disconnected at
    // once when nothing is queued, and onDisconnected would then run inside this call.
    m_done = true;
    m_ok = ok;
    if (m_options.closeWhenDone)
        m_socket->disconnectFromHost();
}

void TcpExchange::onDisconnected()
{
    if (m_ended)
        return;
    // Set before the last bytes are consumed, since they can lead to complete() and another close.
    m_ended = true;
    m_readTimer.stop();
    // Bytes that came with the close are still counted.
    if (m_socket->bytesAvailable() > 0)
        consume(m_socket->readAll());
    // Built after the last read so that the totals include it.
    Fields fields{
        {"conn", conn()}, {"sent", QString::number(m_sent)}, {"received", QString::number(m_received)}};
    // Bytes beyond the expected count can still arrive after bulk-done. They show up here but no
    // longer change the result.
    if (m_options.mode == ExchangeMode::Bulk && m_extra > 0)
        fields.emplace_back("extra", QString::number(m_extra));
    emitEvent(QStringLiteral("tcp-closed"), fields);
    // Echo hosts and sinks have no end of their own: a clean close is their success.
    const bool passive =
        m_options.mode == ExchangeMode::Sink || (m_options.mode == ExchangeMode::Echo && !m_isClient);
    emit finished(passive ? true : succeeded());
}

} // namespace lanpeer
