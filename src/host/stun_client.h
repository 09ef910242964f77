#pragma once

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace brindock::host
{

// One STUN Binding request to the settings' server (its name looked up first, without blocking the
// loop), sent again a few times; the answer is taken only from that server's address and port, with
// the request's transaction id and the magic cookie. Deleting it ends what is under way.
class StunClient : public QObject
{
    Q_OBJECT
public:
    struct Result {
        QHostAddress publicAddress; // null when no answer
        quint16 publicPort = 0;
        QString server;   // "44.100.0.1:3478" once looked up
        QString detail;   // why not
        QString unusable; // the server answered, but with nothing of use: why ("it named 0.0.0.0, ...")
    };
    using Done = std::function<void(const Result&)>;

    explicit StunClient(QObject* parent);
    ~StunClient() override;

    void ask(const QString& host, quint16 port, Done done);

private slots:
    void onLookedUp(const QHostInfo& info);

private:
    void askAddress(const QHostAddress& server, quint16 port);

    Done m_done;
    QString m_host;
    quint16 m_port = 0;
    int m_lookupId = -1;
    QTimer m_lookupLimit;
};

} // namespace brindock::host
