#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace brindock
{

// Reads the headless commands from stdin without ever holding the loop, and hands out whole lines
// only (see command_line.h). On Unix the loop watches stdin; on Windows, where a console or pipe
// handle cannot be watched, a thread of its own blocks on it and hands each line to the loop.
// Whatever stdin was left as by the caller, it is left as again when the reader goes.
class StdinReader : public QObject
{
    Q_OBJECT
public:
    explicit StdinReader(QObject* parent = nullptr);
    ~StdinReader() override;

signals:
    void lineRead(const QString& line);
    // A line longer than any command was dropped.
    void lineTooLong();
    // The end of input: nothing more comes.
    void ended();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace brindock
