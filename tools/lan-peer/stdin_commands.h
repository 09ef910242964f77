#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace lanpeer
{

// Reads command lines from stdin on the event loop. End of input only stops the reading.
class StdinCommands : public QObject
{
    Q_OBJECT
public:
    explicit StdinCommands(QObject* parent = nullptr);

signals:
    void command(const QString& line);

private:
    void readSome();
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_pending;
};

} // namespace lanpeer
