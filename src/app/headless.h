#pragma once

#include "app/stdin_reader.h"
#include "host/host_status_text.h"

#include <QObject>
#include <QStringList>

class TForm1;

namespace brindock
{

// The headless front end: the main window's console lines go to stdout as they are added, and
// commands come from stdin, one a line: "server ADDR", "reset", "status", "host", "join", "quit". In
// host mode the host's fields go to stdout as they change, and status prints them too.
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
    void printHostChanges();

    TForm1& m_form;
    // The host's fields as last printed, so that only a change is printed again.
    QList<host::StatusField> m_hostFields;
    StdinReader m_input;
};

} // namespace brindock
