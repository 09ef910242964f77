#include "app/headless.h"

#include "app/command_line.h"
#include "base/dispatch.h"
#include "base/escaped_text.h"
#include "base/std_streams.h"
#include "mainwin/lccore.h"

namespace brindock
{

using brindock::StdStream;
using brindock::writeStdLine;

HeadlessConsole::HeadlessConsole(TForm1& form, QObject* parent) : QObject(parent), m_form(form)
{
    for (const QString& line : m_form.cons->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        writeStdLine(StdStream::Out, line);
    connect(&m_form, &TForm1::consoleLineAdded, this,
            [](const QString& line) { writeStdLine(StdStream::Out, line); });
    // The end of input is not a command: the program goes on until quit or a signal.
    connect(&m_input, &StdinReader::lineRead, this, &HeadlessConsole::runCommand);
    connect(&m_input, &StdinReader::lineTooLong, this,
            [] { writeStdLine(StdStream::Err, QStringLiteral("Command too long; ignored")); });
}

void HeadlessConsole::runCommand(const QString& line)
{
    const Command parsed = parseCommand(line);
    const QString& command = parsed.name;
    const QString& argument = parsed.argument;
    if (command.isEmpty())
        return;
    brindock::dispatch([&] {
        if (command == QLatin1String("server")) {
            m_form.ipbox->setText(argument);
        } else if (command == QLatin1String("reset") && argument.isEmpty()) {
            m_form.Button1Click();
        } else if (command == QLatin1String("status") && argument.isEmpty()) {
            for (const QString& status : statusLines(m_form))
                writeStdLine(StdStream::Out, status);
        } else if (command == QLatin1String("quit") && argument.isEmpty()) {
            m_form.Button2Click();
        } else {
            writeStdLine(StdStream::Err,
                         QStringLiteral("Unknown command \"%1\". Commands: server ADDR, reset, status, quit")
                             .arg(line.trimmed()));
        }
    });
}

QStringList HeadlessConsole::statusLines(const TForm1& form)
{
    // A box's text may come from the network (the game name) or from a script: escaped, each field
    // stays one line and no escape sequence reaches the terminal.
    const auto field = [](const char* name, const QString& text) {
        return QLatin1String(name) + QStringLiteral(": ") + brindock::escapeControls(text);
    };
    return {
        field("ipbox", form.ipbox->text()),
        field("wc3name", form.wc3name->text()),
        field("wc3path", form.wc3path->text()),
        field("settings", form.gameSettingsText()),
        field("gname", form.gname->text()),
        field("gemp", form.gemp->text()),
        field("gmax", form.gmax->text()),
        field("kbm", form.kbm->text()),
        field("Label15", form.Label15->text()),
        QStringLiteral("bulb1: ") + colorName(form.bulb1->brushColor()),
        QStringLiteral("bulb2: ") + colorName(form.bulb2->brushColor()),
        QStringLiteral("bulb3: ") + colorName(form.bulb3->brushColor()),
        QStringLiteral("bulb4: ") + colorName(form.bulb4->brushColor()),
        QStringLiteral("timer1: ") +
            (form.timer1.Enabled() ? QStringLiteral("enabled ") : QStringLiteral("disabled ")) +
            QString::number(form.timer1.Interval()),
        field("version", form.capturedVersionText()),
        field("answers", form.hostAnswersText()), // names the address as typed
        field("servererror", form.serverLinkErrorText()),
    };
}

} // namespace brindock
