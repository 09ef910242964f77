#pragma once

#include "stream_pattern.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <optional>
#include <vector>

class QTcpSocket;

namespace lanpeer
{

enum class ExchangeMode {
    Echo,   // the client sends numbered messages one at a time; the host sends each back
    Script, // a fixed game-like exchange, checked byte for byte on both sides
    Bulk,   // both sides stream a checked pattern at once
    Sink,   // take and count what comes, send nothing
};

std::optional<ExchangeMode> parseExchangeMode(const QString& text);
QString exchangeModeName(ExchangeMode mode);

struct ExchangeOptions {
    ExchangeMode mode = ExchangeMode::Echo;
    int echoCount = 100;
    int echoSize = 64;
    qint64 bulkBytes = 1 << 20; // sent by this side
    qint64 bulkExpect = -1;     // expected from the peer; -1: as many as bulkBytes
    quint64 seed = 1;           // this side's stream
    quint64 peerSeed = 2;       // the stream the peer sends
    qint64 readRate = 0;        // bytes per second taken from the socket; 0: as fast as they come
    bool startOnData = false;   // begin sending only when the first bytes arrive
    bool closeWhenDone = false;
};

// One TCP connection of the simulator running one exchange. Reports what happens as events with the
// connection's number; emits finished once the connection has ended.
class TcpExchange : public QObject
{
    Q_OBJECT
public:
    TcpExchange(QTcpSocket* socket, bool isClient, int connection, const ExchangeOptions& options,
                QObject* parent = nullptr);

    // Call once the connection is up.
    void start();
    bool succeeded() const { return m_done && m_ok; }

signals:
    void finished(bool ok);

private:
    void begin();
    void takeAvailable(qint64 limit);
    void consume(const QByteArray& data);
    void consumeEcho(const QByteArray& data);
    void consumeScript(const QByteArray& data);
    void consumeBulk(const QByteArray& data);
    void reportBulkReceived();
    void runScript();
    void sendEchoMessage();
    void pumpBulk();
    void checkBulkDone();
    void complete(bool ok);
    void onDisconnected();
    void write(const QByteArray& data);
    QString conn() const;

    QTcpSocket* m_socket;
    bool m_isClient;
    int m_connection;
    ExchangeOptions m_options;
    bool m_begun = false;
    bool m_done = false;
    bool m_ok = false;
    bool m_ended = false;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    QTimer m_readTimer;

    // echo
    QByteArray m_buffer;
    int m_echoIndex = 0;
    QByteArray m_echoExpected;
    QElapsedTimer m_echoClock;
    std::vector<qint64> m_roundTripsNs;

    // script
    size_t m_step = 0;

    // bulk
    StreamPattern m_sendPattern;
    StreamPattern m_expectPattern;
    QCryptographicHash m_sentHash{QCryptographicHash::Sha256};
    QCryptographicHash m_receivedHash{QCryptographicHash::Sha256};
    qint64 m_bulkReceived = 0;
    qint64 m_extra = 0;
    qint64 m_firstDiff = -1;
    bool m_sentReported = false;
    bool m_receivedReported = false;
    QElapsedTimer m_bulkClock;
};

} // namespace lanpeer
