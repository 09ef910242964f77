#include "app/headless.h"

#include "base/command_line.h"
#include "base/dispatch.h"
#include "base/escaped_text.h"
#include "base/std_streams.h"
#include "host/host_session.h"
#include "mainwin/lccore.h"

namespace brindock
{

using brindock::StdStream;
using brindock::writeStdLine;

// m_input is built before this body runs, but it hands out lines only from the event loop, so none
// is lost before the connections are made.
HeadlessConsole::HeadlessConsole(TForm1& form, QObject* parent) : QObject(parent), m_form(form)
{
    // Lines the form added before this object existed raise no signal any more, so they are
    // printed from the box first, empty ones left out.
    for (const QString& line : m_form.cons->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        writeStdLine(StdStream::Out, line);
    connect(&m_form, &TForm1::consoleLineAdded, this,
            [](const QString& line) { writeStdLine(StdStream::Out, line); });
    // The end of input is not a command: the program goes on until quit or a signal.
    connect(&m_input, &StdinReader::lineRead, this, &HeadlessConsole::runCommand);
    bind(&m_form, &TForm1::hostStatusChanged, this, [this] { printHostChanges(); });
    bind(&m_form, &TForm1::hostModeChanged, this, [this] { printHostChanges(); });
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
        } else if (command == QLatin1String("host") && argument.isEmpty()) {
            m_form.Button7Click();
        } else if (command == QLatin1String("join") && argument.isEmpty()) {
            if (m_form.hosting())
                m_form.hostModeOff();
            else
                writeStdLine(StdStream::Err, QStringLiteral("Not in host mode: joining is on already"));
        } else if (command == QLatin1String("quit") && argument.isEmpty()) {
            m_form.Button2Click();
        } else {
            // The line as typed, escaped: what a script sends must not steer the terminal.
            writeStdLine(StdStream::Err,
                         QStringLiteral(
                             "Unknown command \"%1\". Commands: server ADDR, reset, status, host, join, quit")
                             .arg(brindock::escapeControls(line.trimmed())));
        }
    });
}

namespace
{

// The host's fields while hosting, else none.
QList<host::StatusField> hostFields(const TForm1& form)
{
    const host::HostSession* session = form.hostSession();
    if (!session)
        return {};
    QList<host::StatusField> fields = host::hostStatusFields(session->status(), form.hostStopping());
    // After `hosting`: the code, whatever the router's verdict.
    if (!form.hostCode().isEmpty())
        fields.insert(1, {QStringLiteral("code"), form.hostCode()});
    // The joiners linked by the code, before the steps that end the host's fields.
    // Where the relay stands, when the host names one.
    if (const QString relay = form.linkRelayText(); !relay.isEmpty())
        fields.insert(fields.size() - 1, {QStringLiteral("relay"), relay});
    const QStringList joiners = form.linkJoinersText();
    fields.insert(fields.size() - 1, {QStringLiteral("joiners"), QString::number(joiners.size())});
    for (const QString& joiner : joiners)
        fields.insert(fields.size() - 1, {QStringLiteral("joiner"), joiner});
    return fields;
}

// The router's answers are in these, escaped once by the session: only what is left is escaped here.
QString fieldLine(const host::StatusField& field)
{
    return field.name + QStringLiteral(": ") + brindock::escapeControlsLeft(field.value);
}

} // namespace

// Prints the fields that m_hostFields does not hold, then stores the new list for the next
// comparison. With "a: 1" and "b: 2" before and "a: 1" and "b: 3" now, only "b: 3" is printed. A
// field that merely vanished prints nothing.
void HeadlessConsole::printHostChanges()
{
    QList<host::StatusField> fields = hostFields(m_form);
    // Said once for each end of hosting: the empty list stored below makes the second test fail
    // next time.
    if (fields.isEmpty() && !m_hostFields.isEmpty())
        writeStdLine(StdStream::Out, QStringLiteral("hosting: off"));
    // While the mappings go, the session empties its fields one by one: only the end is news.
    if (m_form.hostStopping())
        fields = fields.mid(0, 1);
    for (const host::StatusField& field : fields)
        if (!m_hostFields.contains(field))
            writeStdLine(StdStream::Out, fieldLine(field));
    m_hostFields = fields;
}

QStringList HeadlessConsole::statusLines(const TForm1& form)
{
    // A box's text may come from the network (the game name) or from a script: escaped, each field
    // stays one line and no escape sequence reaches the terminal.
    const auto field = [](const char* name, const QString& text) {
        return QLatin1String(name) + QStringLiteral(": ") + brindock::escapeControls(text);
    };
    QStringList lines{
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
    // A code in the server IP box: where its link stands.
    if (const QString path = form.linkPathText(); !path.isEmpty())
        lines.append(field("path", path));
    for (const host::StatusField& host : hostFields(form))
        lines.append(fieldLine(host));
    return lines;
}

} // namespace brindock
