#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace brindock
{

// An error that leaves a handler and becomes the standard error report. Its message is shown as it
// stands, so it is written for the player.
class Error : public std::exception
{
public:
    explicit Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace brindock
