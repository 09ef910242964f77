#pragma once

#include "endpoint.h"
#include "tcp_exchange.h"

#include <QByteArray>
#include <QObject>
#include <QUdpSocket>
#include <optional>

namespace lanpeer
{

struct LocalGameOptions {
    Endpoint bind{QHostAddress(QStringLiteral("127.0.0.1")), 6112};
    QByteArray product = "PX3W";
    quint32 version = 26;
    quint32 searchCounter = 0;
    bool answer = true;
    std::optional<QByteArray> answerBytes; // sent in place of the search game answer
    std::optional<ExchangeMode> joinMode;  // join by itself after joinAfter game infos
    int joinAfter = 1;
    std::optional<Endpoint> joinTo; // in place of the game info's sender and port
    ExchangeOptions exchange;
    bool exitWhenDone = false;
};

// The game client in its LAN screen: answers a refresh or create game with its search, lists the
// game infos it gets, and joins a listed game over TCP when asked.
class LocalGame : public QObject
{
    Q_OBJECT
public:
    explicit LocalGame(const LocalGameOptions& options, QObject* parent = nullptr);
    bool start();
    void handleCommand(const QString& line);

private:
    void readDatagrams();
    void join(ExchangeMode mode);
    void sendSearch(const Endpoint& to);

    LocalGameOptions m_options;
    QUdpSocket m_udp;
    int m_gameInfos = 0;
    std::optional<Endpoint> m_lastGame; // where the last game info said the game is
    int m_nextConnection = 1;
};

} // namespace lanpeer
