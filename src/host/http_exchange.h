#pragma once

#include "host/http_message.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <functional>

namespace brindock::host
{

// One HTTP request and its answer over a connection of its own, on the loop, within a time limit
// and the answer limit (http::kMaxResponse: no more is kept, whatever the device sends).
// `done` is called once, and the exchange deletes itself after it; deleting its parent ends it
// without a call.
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    // requestSent: the request went out (the connection was made), so with no response the device
    // may still act on it.
    using Done = std::function<void(const std::optional<http::Response>& response, const QString& error,
                                    bool requestSent)>;

    HttpExchange(http::Url url, QByteArray request, Done done, QObject* parent);
    ~HttpExchange() override;

    void start();

private:
    void readSome();
    QString tooLong() const; // why, once more than the answer limit came; else empty
    void onReadyRead();
    void onEnded();
    void finish(const std::optional<http::Response>& response, const QString& error);

    http::Url m_url;
    QByteArray m_request;
    QByteArray m_received;
    Done m_done;
    bool m_requestSent = false;
    QTcpSocket m_socket;
    QTimer m_timer;
};

} // namespace brindock::host
