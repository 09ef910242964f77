#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <functional>

namespace brindock::host
{

// Whether the router loops back: the game's search datagram, one for each product and version
// 1.20-1.29, sent from this machine to the public address's game port; an answer (game info) from
// the game on this machine shows that the router brought the search back in. Deleting it ends it.
class HairpinCheck : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(bool answered)>;

    explicit HairpinCheck(QObject* parent);
    ~HairpinCheck() override;

    void run(const QHostAddress& publicAddress, const QHostAddress& local, quint16 gamePort, Done done);

private:
    void onReadyRead();
    void finish(bool answered);

    QUdpSocket m_socket;
    QTimer m_timer;
    QHostAddress m_public;
    QHostAddress m_local;
    quint16 m_gamePort = 0;
    Done m_done;
};

// The 20 search datagrams: F7 2F 10 00, product (PX3W or 3RAW), version 20..29, host counter 0.
QList<QByteArray> searchDatagrams();

} // namespace brindock::host
