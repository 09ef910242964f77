#pragma once

#include "app/stdin_reader.h"

#include <QObject>
#include <QStringList>

class TForm1;

namespace brindock
{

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
    TForm1& m_form;
    StdinReader m_input;
};

} // namespace brindock
