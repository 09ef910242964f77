#include "app/stdin_reader.h"
#include "base/command_line.h"

#include <QMetaObject>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <windows.h>

namespace brindock
{

namespace
{

// What the reader thread shares with the reader: the thread outlives the reader (a blocking read
// cannot be called off everywhere), so it posts only while the reader is there to take it.
struct Mailbox {
    std::mutex mutex;
    StdinReader* reader = nullptr;

    // Queues a call of the reader on the loop; a call still queued when the reader goes is dropped
    // with it.
    template <typename Call> void post(Call call)
    {
        const std::lock_guard lock(mutex);
        if (reader)
            QMetaObject::invokeMethod(
                reader, [to = reader, call] { call(to); }, Qt::QueuedConnection);
    }
};

// One blocking read of a console: UTF-16 as typed, whatever the code page, given as UTF-8. Nothing
// at the end of input, and for Ctrl+Z at the start of a read, the console's end of input.
std::optional<QByteArray> readConsole(HANDLE input, QString& heldSurrogate)
{
    wchar_t buffer[1024];
    DWORD got = 0;
    if (!ReadConsoleW(input, buffer, static_cast<DWORD>(std::size(buffer)), &got, nullptr) || got == 0)
        return std::nullopt;
    if (buffer[0] == 0x1A)
        return std::nullopt;
    QString text = heldSurrogate + QString::fromWCharArray(buffer, static_cast<qsizetype>(got));
    heldSurrogate.clear();
    // A character cut in two by the buffer's end waits for its second half.
    if (text.back().isHighSurrogate()) {
        heldSurrogate = text.back();
        text.chop(1);
    }
    return text.toUtf8();
}

// One blocking read of a pipe or a file; nothing at the end of input.
std::optional<QByteArray> readFile(HANDLE input)
{
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0)
        return std::nullopt;
    return QByteArray(buffer, static_cast<qsizetype>(got));
}

void readUntilTheEnd(HANDLE input, std::shared_ptr<Mailbox> mailbox)
{
    DWORD mode = 0;
    const bool console = GetConsoleMode(input, &mode) != 0;
    brindock::CommandLineBuffer lines;
    QString heldSurrogate;
    auto hand = [&](const QList<brindock::CommandInput>& inputs) {
        for (const brindock::CommandInput& in : inputs) {
            mailbox->post([in](StdinReader* reader) {
                if (in.kind == brindock::CommandInput::Kind::TooLong)
                    emit reader->lineTooLong();
                else
                    emit reader->lineRead(in.line);
            });
        }
    };
    for (;;) {
        const std::optional<QByteArray> bytes = console ? readConsole(input, heldSurrogate) : readFile(input);
        if (!bytes)
            break;
        hand(lines.append(*bytes));
    }
    hand(lines.finish());
    mailbox->post([](StdinReader* reader) { emit reader->ended(); });
}

} // namespace

struct StdinReader::Private {
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
};

StdinReader::StdinReader(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    d->mailbox->reader = this;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return; // no stdin: nothing will ever come
    // Never joined: it ends with the input, or with the process.
    std::thread(readUntilTheEnd, input, d->mailbox).detach();
}

StdinReader::~StdinReader()
{
    const std::lock_guard lock(d->mailbox->mutex);
    d->mailbox->reader = nullptr;
}

} // namespace brindock
