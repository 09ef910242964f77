#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace brindock::link
{

// What stands between libmosquitto and the broker, so that a message over the bound never reaches
// the library: libmosquitto 2.0 allocates every packet the broker announces whole, up to 256 MiB,
// before its caller can see it. The guard listens on the loopback for the library's one connection,
// connects to the broker itself, and passes the bytes on both ways, reading the broker's side packet
// by packet (MQTT's fixed header: a type byte and a length of 1 to 4 bytes): a PUBLISH at QoS 0
// longer than the bound is skipped as it comes, and counted; any other packet over the bound ends
// the connection. It reads from the broker only while the library has taken what came before, so
// what it holds stays small.
class BrokerGuard : public QObject
{
    Q_OBJECT
public:
    BrokerGuard(int maxPacketBytes, QObject* parent);
    ~BrokerGuard() override;

    // Listens on 127.0.0.1 for the library and connects to the broker once the library comes.
    // Gives the port to give the library, or 0 when nothing can listen.
    quint16 open(const QHostAddress& broker, quint16 port);
    quint64 droppedOversized() const { return m_dropped; }

signals:
    // The broker cannot be reached or ended the connection, or sent what cannot be skipped: why.
    // The library's connection ends after the bytes it was handed, so that it reads them first.
    void failed(const QString& why);

private:
    void onAccepted();
    void fromLibrary();
    void fromBroker();
    void end(const QString& why);

    enum class State { Type, Length, Body };

    int m_maxPacketBytes;
    QHostAddress m_broker;
    quint16 m_port = 0;
    QTcpServer* m_server;
    QPointer<QTcpSocket> m_library;
    QTcpSocket* m_upstream;
    bool m_upstreamReady = false;
    QByteArray m_toBroker; // what the library sent before the broker's connection was up
    // Where the broker's stream is: the packet's header so far, and its body's bytes still to come.
    State m_state = State::Type;
    QByteArray m_header;
    quint32 m_length = 0;
    int m_lengthBytes = 0;
    qint64 m_bodyLeft = 0;
    bool m_skipping = false;
    quint64 m_dropped = 0;
    bool m_ended = false;
};

} // namespace brindock::link
