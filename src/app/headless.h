#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

class TForm1;
class QSocketNotifier;
class QTimer;

// The headless front end: the main window's console lines go to stdout as they are added, and
// commands come from stdin, one a line: "server ADDR", "reset", "status", "quit".
class HeadlessConsole : public QObject
{
    Q_OBJECT
public:
    explicit HeadlessConsole(TForm1& form, QObject* parent = nullptr);

    // Runs one command line.
    void runCommand(const QString& line);
    // The lines "status" prints.
    static QStringList statusLines(const TForm1& form);

private:
    void readInput();

    static constexpr qsizetype kMaxCommandLength = 4096;

    TForm1& m_form;
    QByteArray m_pending;
    bool m_skippingLongLine = false;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_poll = nullptr;
};
