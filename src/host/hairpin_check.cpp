/*
 * Sends a batch of search datagrams from a socket on the local address and tells a callback
 * whether the game answered in time. run() sends them and starts the timer; a matching reply or
 * the timeout then leads to finish(), whichever comes first. finish() empties m_done before
 * calling it, so one run reports once.
 */
#include "host/hairpin_check.h"

#include "base/dispatch.h"

#include <QNetworkDatagram>
#include <QtEndian>

using namespace std::chrono_literals;

namespace brindock::host
{

QList<QByteArray> searchDatagrams()
{
    QList<QByteArray> datagrams;
    for (const char* product : {"PX3W", "3RAW"}) {
        for (quint32 version = 20; version <= 29; ++version) {
            QByteArray datagram = QByteArray::fromHex("f72f1000");
            datagram.append(product, 4);
            char number[4];
            // The version goes out lowest byte first: 26 becomes 1A 00 00 00.
            qToLittleEndian(version, number);
            datagram.append(number, 4);
            datagram.append(4, '\0');
            datagrams.append(datagram);
        }
    }
    return datagrams;
}

HairpinCheck::HairpinCheck(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    brindock::bind(&m_timer, &QTimer::timeout, this, [this] { finish(false); });
    brindock::bind(&m_socket, &QUdpSocket::readyRead, this, [this] { onReadyRead(); });
}

void HairpinCheck::run(const QHostAddress& publicAddress, const QHostAddress& local, quint16 gamePort,
                       Done done)
{
    m_public = publicAddress;
    m_local = local;
    m_gamePort = gamePort;
    m_done = std::move(done);
    if (!m_socket.bind(local, 0)) {
        // A failed bind counts as no answer. It is reported through the timer, so the callback
        // runs after run() has returned.
        m_timer.start(0ms);
        return;
    }
    for (const QByteArray& datagram : searchDatagrams())
        m_socket.writeDatagram(datagram, publicAddress, gamePort);
    m_timer.start(1500ms);
}

void HairpinCheck::onReadyRead()
{
    // finish(true) empties m_done, which ends this loop even when more datagrams had arrived.
    while (m_done && m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        // The router's loop back may keep the public address as the sender or show the game's own.
        const QHostAddress sender(datagram.senderAddress().toIPv4Address());
        const bool fromGame =
            datagram.senderPort() == m_gamePort && (sender == m_public || sender == m_local);
        const QByteArray data = datagram.data();
        // The size test comes first, so that a short datagram is not read past its end.
        if (fromGame && data.size() >= 4 && quint8(data[0]) == 0xf7 && quint8(data[1]) == 0x30)
            finish(true);
    }
}

void HairpinCheck::finish(bool answered)
{
    m_timer.stop();
    m_socket.abort();
    if (!m_done)
        return;
    // The callback is moved to a local first, so it stays whole while it runs even if it sets
    // m_done anew through run().
    const Done done = std::move(m_done);
    m_done = nullptr;
    done(answered);
}

HairpinCheck::~HairpinCheck()
{
    // A socket being destroyed may still tell its end; nobody is called back from here on.
    m_done = nullptr;
    m_socket.disconnect(this);
}

} // namespace brindock::host
