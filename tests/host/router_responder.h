#pragma once

// A router's NAT-PMP/PCP side played in the test, for what miniupnpd will not do: report a private
// or shared external address (as routers behind a carrier-grade NAT do), speak NAT-PMP only, answer
// from another port than the one asked, send bare headers that answer no request of the session's
// before each answer (other opcodes, unknown result codes: what a flood on 5351 holds), or grant
// mappings with lifetime 0 (the answer to a deletion). LateRelay passes every request on to the real
// router (relayTo) and its answers back 1.5 s late, after the session gives up; it drops deletes while
// dropDeletes.

#include <QHash>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

class RouterResponder : public QObject
{
public:
    enum class Mode {
        Pcp,
        NatPmpOnly,
        AnswerFromAnotherPort,
        NatPmpForeignHeadersFirst,
        NatPmpLifetimeZero,
        LateRelay,
    };

    RouterResponder(const QHostAddress& address, Mode mode, const QHostAddress& external)
        : m_mode(mode), m_external(external)
    {
        m_socket.bind(address, 5351);
        m_other.bind(address, 5352);
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams())
                answer(m_socket.receiveDatagram());
        });
    }

    bool listening() const { return m_socket.state() == QAbstractSocket::BoundState; }
    int requests = 0;
    int deletesDropped = 0;
    bool dropDeletes = false;
    QHostAddress relayTo; // LateRelay: the real router

private:
    // A PCP MAP or NAT-PMP mapping request with lifetime 0.
    static bool isDelete(const QByteArray& in)
    {
        if (quint8(in[0]) == 2 && in.size() >= 60)
            return qFromBigEndian<quint32>(in.constData() + 4) == 0;
        return quint8(in[0]) == 0 && in.size() >= 12 && qFromBigEndian<quint32>(in.constData() + 8) == 0;
    }

    void relay(const QNetworkDatagram& request)
    {
        if (isDelete(request.data()) && dropDeletes) {
            ++deletesDropped;
            return;
        }
        QUdpSocket*& upstream = m_upstream[quint16(request.senderPort())];
        if (!upstream) {
            upstream = new QUdpSocket(this);
            upstream->bind(m_socket.localAddress(), 0);
            const QHostAddress client = request.senderAddress();
            const quint16 clientPort = quint16(request.senderPort());
            connect(upstream, &QUdpSocket::readyRead, this, [this, upstream, client, clientPort] {
                while (upstream->hasPendingDatagrams()) {
                    const QByteArray answer = upstream->receiveDatagram().data();
                    QTimer::singleShot(1500, this, [this, answer, client, clientPort] {
                        m_socket.writeDatagram(answer, client, clientPort);
                    });
                }
            });
        }
        upstream->writeDatagram(request.data(), relayTo, 5351);
    }

    void answer(const QNetworkDatagram& request)
    {
        ++requests;
        const QByteArray in = request.data();
        if (m_mode == Mode::LateRelay) {
            if (in.size() >= 2)
                relay(request);
            return;
        }
        if (in.size() < 2)
            return;
        QByteArray out;
        const bool natPmpOnly = m_mode == Mode::NatPmpOnly || m_mode == Mode::NatPmpForeignHeadersFirst ||
                                m_mode == Mode::NatPmpLifetimeZero;
        if (m_mode == Mode::NatPmpForeignHeadersFirst && quint8(in[0]) == 0 && in.size() >= 2) {
            // The other mapping opcode's, the address request's and an unknown one's, each with a
            // result code that is not success.
            for (const quint8 opcode : {quint8(0x80 | (3 - in[1])), quint8(0x80), quint8(0x93)})
                m_socket.writeDatagram(QByteArray::fromHex("00") + char(opcode) +
                                           QByteArray::fromHex("b3a400000010"),
                                       request.senderAddress(), quint16(request.senderPort()));
        }
        if (quint8(in[0]) == 2 && in.size() >= 60) {
            if (natPmpOnly) {
                out = QByteArray::fromHex("0081000100000000");
            } else {
                out = in.left(60);
                out[1] = char(0x81);
                out[2] = 0;
                out[3] = 0; // success
                out.replace(8, 16, QByteArray(16, '\0'));
                out.replace(44, 16, QByteArray::fromHex("00000000000000000000ffff") + ipv4Bytes());
            }
        } else if (quint8(in[0]) == 0 && quint8(in[1]) == 0) {
            out = QByteArray::fromHex("008000000000000a") + ipv4Bytes();
        } else if (quint8(in[0]) == 0 && in.size() >= 12 && (in[1] == 1 || in[1] == 2)) {
            out = QByteArray::fromHex("00") + char(0x80 | in[1]) + QByteArray::fromHex("00000000000a") +
                  in.mid(4, 4) + (m_mode == Mode::NatPmpLifetimeZero ? QByteArray(4, '\0') : in.mid(8, 4));
        }
        if (out.isEmpty())
            return;
        QUdpSocket& from = m_mode == Mode::AnswerFromAnotherPort ? m_other : m_socket;
        from.writeDatagram(out, request.senderAddress(), quint16(request.senderPort()));
    }

    QByteArray ipv4Bytes() const
    {
        char bytes[4];
        qToBigEndian(m_external.toIPv4Address(), bytes);
        return QByteArray(bytes, 4);
    }

    Mode m_mode;
    QHostAddress m_external;
    QUdpSocket m_socket;
    QUdpSocket m_other;
    QHash<quint16, QUdpSocket*> m_upstream; // LateRelay: one socket a client's port
};
