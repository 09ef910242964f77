#pragma once

#include "endpoint.h"
#include "tcp_exchange.h"
#include "w3gs.h"

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>
#include <optional>

namespace lanpeer
{

struct RemoteHostOptions {
    Endpoint bind{QHostAddress(QStringLiteral("127.0.0.2")), 6112};
    w3gs::GameInfoFields game;
    std::optional<QByteArray> gameInfoBytes; // sent in place of the built game info
    bool answer = true;
    bool tcp = true;
    std::optional<Endpoint> pushTo; // send the game info there unasked
    int pushIntervalMs = 0;         // 0: once
    ExchangeOptions exchange;
};

// A host with one game open: answers searches for its own product and version with its game info
// and takes the players' TCP connections.
class RemoteHost : public QObject
{
    Q_OBJECT
public:
    explicit RemoteHost(const RemoteHostOptions& options, QObject* parent = nullptr);
    bool start();
    void handleCommand(const QString& line);

private:
    void readDatagrams();
    void acceptConnections();
    void sendGameInfo(const Endpoint& to);

    RemoteHostOptions m_options;
    QByteArray m_gameInfo;
    QUdpSocket m_udp;
    QTcpServer m_server;
    QTimer m_pushTimer;
    int m_nextConnection = 1;
};

} // namespace lanpeer
