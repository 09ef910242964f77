/*
 * Plays a host on the LAN: it answers matching searches over UDP with a game info and runs an
 * exchange on each TCP connection it accepts. The constructor fixes the game info bytes, start()
 * binds the sockets, and from then on the event loop drives everything through signals. Searches,
 * timed pushes and the push command all send the same bytes through sendGameInfo. Each step is
 * reported with emitEvent.
 */
#include "remote_host.h"

#include "event_log.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QTcpSocket>

namespace lanpeer
{

// The game info is made once here, so its fields, the uptime among them, stay the same in every
// send.
RemoteHost::RemoteHost(const RemoteHostOptions& options, QObject* parent)
    : QObject(parent), m_options(options),
      m_gameInfo(options.gameInfoBytes.value_or(w3gs::gameInfo(options.game)))
{
    connect(&m_udp, &QUdpSocket::readyRead, this, &RemoteHost::readDatagrams);
    connect(&m_server, &QTcpServer::newConnection, this, &RemoteHost::acceptConnections);
    // pushTo can be dereferenced because start() runs the timer only when it is set.
    connect(&m_pushTimer, &QTimer::timeout, this, [this] { sendGameInfo(*m_options.pushTo); });
}

bool RemoteHost::start()
{
    const QString where = endpointText(m_options.bind.address, m_options.bind.port);
    // DontShareAddress asks for the port alone, so a second peer on the same address and port
    // fails here instead of sharing the datagrams.
    if (!m_udp.bind(m_options.bind.address, m_options.bind.port, QAbstractSocket::DontShareAddress)) {
        emitEvent(QStringLiteral("bind-failed"), {{"udp", where}, {"error", textValue(m_udp.errorString())}});
        return false;
    }
    if (m_options.tcp && !m_server.listen(m_options.bind.address, m_options.bind.port)) {
        emitEvent(QStringLiteral("bind-failed"),
                  {{"tcp", where}, {"error", textValue(m_server.errorString())}});
        return false;
    }
    emitEvent(QStringLiteral("ready"), {{"role", "remote-host"},
                                        {"udp", where},
                                        {"tcp", m_options.tcp ? where : QStringLiteral("off")},
                                        {"gameinfo-len", QString::number(m_gameInfo.size())},
                                        {"gameinfo", QString::fromLatin1(m_gameInfo.toHex())}});
    if (m_options.pushTo) {
        // The timer first fires after a full interval, so the first push is sent by hand: with 500
        // ms they go out at 0, 500, 1000 and so on.
        sendGameInfo(*m_options.pushTo);
        if (m_options.pushIntervalMs > 0)
            m_pushTimer.start(m_options.pushIntervalMs);
    }
    return true;
}

void RemoteHost::sendGameInfo(const Endpoint& to)
{
    m_udp.writeDatagram(m_gameInfo, to.address, to.port);
    emitEvent(QStringLiteral("gameinfo-sent"),
              {{"to", endpointText(to.address, to.port)}, {"len", QString::number(m_gameInfo.size())}});
}

void RemoteHost::readDatagrams()
{
    // One readyRead can stand for several datagrams, so the queue is emptied before returning.
    while (m_udp.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udp.receiveDatagram();
        const QByteArray data = datagram.data();
        const Endpoint sender{datagram.senderAddress(), quint16(datagram.senderPort())};
        const QString from = endpointText(sender.address, sender.port);
        const QString bytes = QString::fromLatin1(data.toHex());
        const auto id = w3gs::packetId(data);
        // The exact size of 16 is what makes the fixed reads below fit: product at 4, version at 8
        // and counter at 12, four bytes each.
        if (id && *id == w3gs::SearchGame && data.size() == 16) {
            const bool ours =
                data.mid(4, 4) == m_options.game.product && w3gs::readU32(data, 8) == m_options.game.version;
            emitEvent(
                ours ? QStringLiteral("searchgame") : QStringLiteral("searchgame-ignored"),
                {{"from", from}, {"counter", QString::number(w3gs::readU32(data, 12))}, {"bytes", bytes}});
            if (ours && m_options.answer)
                sendGameInfo(sender);
            continue;
        }
        emitEvent(QStringLiteral("datagram"),
                  {{"from", from}, {"len", QString::number(data.size())}, {"bytes", bytes}});
    }
}

void RemoteHost::acceptConnections()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        const int number = m_nextConnection++;
        // The server owns its pending sockets, so this moves the socket to the host.
        socket->setParent(this);
        emitEvent(QStringLiteral("tcp-accepted"),
                  {{"conn", QString::number(number)},
                   {"from", endpointText(socket->peerAddress(), socket->peerPort())},
                   {"mode", exchangeModeName(m_options.exchange.mode)}});
        // The exchange is a child of its socket and goes with it. deleteLater is needed because
        // finished is emitted while a signal of that socket may still be running.
        auto* run = new TcpExchange(socket, false, number, m_options.exchange, socket);
        connect(run, &TcpExchange::finished, socket, &QObject::deleteLater);
        run->start();
    }
}

void RemoteHost::handleCommand(const QString& line)
{
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // value() gives an empty string when the word is missing, so an empty or one-word line needs
    // no check of its own.
    const QString verb = words.value(0);
    if (verb == QLatin1String("quit")) {
        QCoreApplication::exit(0);
    } else if (verb == QLatin1String("push")) {
        const auto to = parseEndpoint(words.value(1));
        if (!to) {
            emitEvent(QStringLiteral("command-error"), {{"command", textValue(line)}});
            return;
        }
        sendGameInfo(*to);
    } else {
        emitEvent(QStringLiteral("command-error"), {{"command", textValue(line)}});
    }
}

} // namespace lanpeer
