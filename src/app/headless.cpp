#include "app/headless.h"

#include "app/command_line.h"
#include "app/dispatch.h"
#include "mainwin/lccore.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

void printLine(FILE* stream, const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Reads what stdin has without waiting; false at the end of input.
bool readAvailable(QByteArray& into)
{
    char buffer[4096];
#ifdef Q_OS_WIN
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr))
        return false;
    if (available == 0)
        return true;
    DWORD got = 0;
    if (!ReadFile(input, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0)
        return false;
    into.append(buffer, static_cast<qsizetype>(got));
    return true;
#else
    // One buffer a pass, so a flood on stdin cannot hold the loop.
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0)
        into.append(buffer, got);
    if (got >= 0)
        return got > 0;                                               // 0: end of input
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; // nothing more for now
#endif
}

} // namespace

HeadlessConsole::HeadlessConsole(TForm1& form, QObject* parent) : QObject(parent), m_form(form)
{
    for (const QString& line : m_form.cons->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        printLine(stdout, line);
    connect(&m_form, &TForm1::consoleLineAdded, this, [](const QString& line) { printLine(stdout, line); });
#ifdef Q_OS_WIN
    // Console and pipe handles cannot be watched by the loop on Windows: look every 50 ms.
    m_poll = new QTimer(this);
    connect(m_poll, &QTimer::timeout, this, &HeadlessConsole::readInput);
    m_poll->start(50);
#else
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HeadlessConsole::readInput);
#endif
}

void HeadlessConsole::readInput()
{
    QByteArray bytes;
    const bool open = readAvailable(bytes);
    QList<brindock::CommandInput> inputs = m_lines.append(bytes);
    if (!open) {
        // The end of input is not a command: the program goes on until quit or a signal.
        inputs += m_lines.finish();
        if (m_notifier)
            m_notifier->setEnabled(false);
        if (m_poll)
            m_poll->stop();
    }
    for (const brindock::CommandInput& input : inputs) {
        if (input.kind == brindock::CommandInput::Kind::TooLong)
            printLine(stderr, QStringLiteral("Command too long; ignored"));
        else
            runCommand(input.line);
    }
}

void HeadlessConsole::runCommand(const QString& line)
{
    const auto [command, argument] = brindock::parseCommand(line);
    if (command.isEmpty())
        return;
    brindock::dispatch([&] {
        if (command == QLatin1String("server")) {
            m_form.ipbox->setText(argument);
        } else if (command == QLatin1String("reset") && argument.isEmpty()) {
            m_form.Button1Click();
        } else if (command == QLatin1String("status") && argument.isEmpty()) {
            for (const QString& status : statusLines(m_form))
                printLine(stdout, status);
        } else if (command == QLatin1String("quit") && argument.isEmpty()) {
            m_form.Button2Click();
        } else {
            printLine(stderr,
                      QStringLiteral("Unknown command \"%1\". Commands: server ADDR, reset, status, quit")
                          .arg(line.trimmed()));
        }
    });
}

QStringList HeadlessConsole::statusLines(const TForm1& form)
{
    return {
        QStringLiteral("ipbox: ") + form.ipbox->text(),
        QStringLiteral("wc3name: ") + form.wc3name->text(),
        QStringLiteral("wc3path: ") + form.wc3path->text(),
        QStringLiteral("gname: ") + form.gname->text(),
        QStringLiteral("gemp: ") + form.gemp->text(),
        QStringLiteral("gmax: ") + form.gmax->text(),
        QStringLiteral("kbm: ") + form.kbm->text(),
        QStringLiteral("Label15: ") + form.Label15->text(),
        QStringLiteral("bulb1: ") + colorName(form.bulb1->brushColor()),
        QStringLiteral("bulb2: ") + colorName(form.bulb2->brushColor()),
        QStringLiteral("bulb3: ") + colorName(form.bulb3->brushColor()),
        QStringLiteral("bulb4: ") + colorName(form.bulb4->brushColor()),
        QStringLiteral("timer1: ") +
            (form.timer1.Enabled() ? QStringLiteral("enabled ") : QStringLiteral("disabled ")) +
            QString::number(form.timer1.Interval()),
    };
}
