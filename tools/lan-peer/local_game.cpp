/*
 * Plays the searching and joining side of a LAN game, with one UDP socket for the search and a TCP
 * socket for each join. start() binds the UDP socket; arriving datagrams are then sorted by packet
 * id, and a refresh or create packet can be answered with a search, while a readable game info is
 * remembered in m_lastGame. join() connects to the configured target or else to that game, and
 * hands the socket to a TcpExchange. handleCommand() sets off the same search and join from text
 * lines.
 */
#include "local_game.h"

#include "event_log.h"
#include "w3gs.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTcpSocket>

namespace lanpeer
{

LocalGame::LocalGame(const LocalGameOptions& options, QObject* parent) : QObject(parent), m_options(options)
{
    connect(&m_udp, &QUdpSocket::readyRead, this, &LocalGame::readDatagrams);
}

bool LocalGame::start()
{
    // DontShareAddress makes a second process on the same port fail here instead of sharing the
    // socket's address.
    if (!m_udp.bind(m_options.bind.address, m_options.bind.port, QAbstractSocket::DontShareAddress)) {
        emitEvent(QStringLiteral("bind-failed"),
                  {{"udp", endpointText(m_options.bind.address, m_options.bind.port)},
                   {"error", textValue(m_udp.errorString())}});
        return false;
    }
    emitEvent(QStringLiteral("ready"),
              {{"role", "local-game"}, {"udp", endpointText(m_options.bind.address, m_options.bind.port)}});
    return true;
}

void LocalGame::sendSearch(const Endpoint& to)
{
    // Preset answer bytes replace the built packet as a whole; product, version and counter then
    // have no effect.
    const QByteArray search = m_options.answerBytes.value_or(
        w3gs::searchGame(m_options.product, m_options.version, m_options.searchCounter));
    m_udp.writeDatagram(search, to.address, to.port);
    emitEvent(QStringLiteral("searchgame-sent"),
              {{"to", endpointText(to.address, to.port)}, {"bytes", QString::fromLatin1(search.toHex())}});
}

void LocalGame::readDatagrams()
{
    // Reads until nothing is pending, since one readyRead can stand for several datagrams and
    // unread ones can hold back the next signal.
    while (m_udp.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udp.receiveDatagram();
        const QByteArray data = datagram.data();
        const QString from = endpointText(datagram.senderAddress(), quint16(datagram.senderPort()));
        const QString bytes = QString::fromLatin1(data.toHex());
        const auto id = w3gs::packetId(data);
        if (id && (*id == w3gs::RefreshGame || *id == w3gs::CreateGame)) {
            emitEvent(*id == w3gs::RefreshGame ? QStringLiteral("refreshgame") : QStringLiteral("creategame"),
                      {{"from", from}, {"bytes", bytes}});
            if (m_options.answer)
                sendSearch({datagram.senderAddress(), quint16(datagram.senderPort())});
            continue;
        }
        if (id && *id == w3gs::GameInfo) {
            ++m_gameInfos;
            Fields fields{{"from", from},
                          {"len", QString::number(data.size())},
                          {"count", QString::number(m_gameInfos)}};
            if (const auto info = w3gs::readGameInfo(data)) {
                fields.emplace_back("name", textValue(QString::fromUtf8(info->name)));
                fields.emplace_back("slots-total", QString::number(info->slotsTotal));
                fields.emplace_back("slots-used", QString::number(info->slotsUsed));
                fields.emplace_back("slots-available", QString::number(info->slotsAvailable));
                fields.emplace_back("tcp-port", QString::number(info->tcpPort));
                // The address is the sender's, but the port is the TCP port named in the packet,
                // not the UDP port it came from. An unreadable packet leaves the earlier game in
                // place.
                m_lastGame = Endpoint{datagram.senderAddress(), info->tcpPort};
            }
            fields.emplace_back("bytes", bytes);
            emitEvent(QStringLiteral("gameinfo"), fields);
            // The test is for equality, so the automatic join happens at one count only: with
            // joinAfter = 3 the third game info joins and the fourth does not. Unreadable ones
            // count too.
            if (m_options.joinMode && m_gameInfos == m_options.joinAfter)
                join(*m_options.joinMode);
            continue;
        }
        emitEvent(QStringLiteral("datagram"),
                  {{"from", from}, {"len", QString::number(data.size())}, {"bytes", bytes}});
    }
}

void LocalGame::join(ExchangeMode mode)
{
    const std::optional<Endpoint> target = m_options.joinTo ? m_options.joinTo : m_lastGame;
    if (!target) {
        emitEvent(QStringLiteral("join-failed"), {{"reason", "no-game-listed"}});
        return;
    }
    const int number = m_nextConnection++;
    auto* socket = new QTcpSocket(this);
    ExchangeOptions exchange = m_options.exchange;
    exchange.mode = mode;
    auto* run = new TcpExchange(socket, true, number, exchange, socket);
    // The exchange starts only once the connection stands. Both handlers are attached before
    // connectToHost(), so neither signal can be missed.
    connect(socket, &QTcpSocket::connected, run, [socket, run, number, mode] {
        emitEvent(QStringLiteral("tcp-connected"),
                  {{"conn", QString::number(number)},
                   {"local", endpointText(socket->localAddress(), socket->localPort())},
                   {"peer", endpointText(socket->peerAddress(), socket->peerPort())},
                   {"mode", exchangeModeName(mode)}});
        run->start();
    });
    connect(run, &TcpExchange::finished, this, [this, socket](bool ok) {
        // Deletion waits for the event loop, because this handler still runs inside a signal of
        // the exchange that uses the socket.
        socket->deleteLater();
        if (m_options.exitWhenDone)
            QCoreApplication::exit(ok ? 0 : 1);
    });
    emitEvent(QStringLiteral("tcp-connecting"), {{"conn", QString::number(number)},
                                                 {"to", endpointText(target->address, target->port)},
                                                 {"mode", exchangeModeName(mode)}});
    socket->connectToHost(target->address, target->port);
}

void LocalGame::handleCommand(const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    if (verb == QLatin1String("quit")) {
        QCoreApplication::exit(0);
    } else if (verb == QLatin1String("join")) {
        // A mode named in the command wins, then joinMode, then the exchange's own mode. A
        // misspelt name is an error and does not fall back.
        const auto mode = words.size() > 1
                              ? parseExchangeMode(words.at(1))
                              : std::optional(m_options.joinMode.value_or(m_options.exchange.mode));
        if (!mode) {
            emitEvent(QStringLiteral("command-error"), {{"command", textValue(line)}});
            return;
        }
        join(*mode);
    } else if (verb == QLatin1String("search")) {
        const auto to = parseEndpoint(words.value(1));
        if (!to) {
            emitEvent(QStringLiteral("command-error"), {{"command", textValue(line)}});
            return;
        }
        sendSearch(*to);
    } else {
        emitEvent(QStringLiteral("command-error"), {{"command", textValue(line)}});
    }
}

} // namespace lanpeer
