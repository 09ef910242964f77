#include "base/output_queue.h"
#include "base/std_streams.h"

#include <QByteArray>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <windows.h>

namespace brindock
{
namespace
{

bool usable(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Writes at once and waits for the stream.
void writeNow(StdStream stream, const QByteArray& bytes)
{
    FILE* file = stream == StdStream::Out ? stdout : stderr;
    HANDLE handle = GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (usable(handle) && GetConsoleMode(handle, &mode)) {
        // What the C library still holds goes first.
        std::fflush(file);
        const std::wstring wide = QString::fromUtf8(bytes).toStdWString();
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    std::fflush(file);
}

// Writes through the system's handle alone, for the writer thread: the C library's stream is never
// touched there, since its lock, held by a write that waits, would stop exit() from flushing it.
void writeToHandle(StdStream stream, const QByteArray& bytes)
{
    HANDLE handle = GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (!usable(handle))
        return;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        const std::wstring wide = QString::fromUtf8(bytes).toStdWString();
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // Line ends as the C library's text mode writes them to a pipe or file.
    QByteArray text = bytes;
    text.replace("\n", "\r\n");
    for (qsizetype done = 0; done < text.size();) {
        DWORD written = 0;
        if (!WriteFile(handle, text.constData() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0)
            return;
        done += written;
    }
}

// One standard stream, written by a thread of its own: neither a console (paused while text is
// selected in it) nor a pipe lets the loop wait for room, so the thread is the one that waits. It
// touches nothing but the queue and the stream. Never ended: should it wait for good, the process
// ends without it.
struct Sink {
    explicit Sink(StdStream s) : stream(s)
    {
        std::thread([this] { run(); }).detach();
    }
    void write(QByteArray bytes)
    {
        {
            const std::lock_guard lock(mutex);
            queue.push(std::move(bytes));
        }
        changed.notify_all();
    }
    void finish(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [this] { return queue.isEmpty() && !writing; });
        finished = true;
    }
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !queue.isEmpty(); });
            const QByteArray bytes = *queue.take();
            writing = true;
            lock.unlock();
            writeToHandle(stream, bytes);
            lock.lock();
            writing = false;
            changed.notify_all();
        }
    }

    StdStream stream;
    std::mutex mutex;
    std::condition_variable changed;
    OutputQueue queue;
    bool writing = false;
    bool finished = false;
};

// Made once and kept: their threads may outlive everything else.
std::array<Sink*, 2> g_sinks{};

} // namespace

void writeStd(StdStream stream, const QString& text)
{
    Sink* sink = g_sinks[stream == StdStream::Out ? 0 : 1];
    if (sink && !sink->finished) {
        sink->write(text.toUtf8());
        return;
    }
    writeNow(stream, text.toUtf8());
}

StdStreamsWithoutBlocking::StdStreamsWithoutBlocking(int finishMs) : m_finishMs(finishMs)
{
    // What the C library still holds goes first.
    std::fflush(stdout);
    std::fflush(stderr);
    for (const StdStream stream : {StdStream::Out, StdStream::Err}) {
        Sink*& sink = g_sinks[stream == StdStream::Out ? 0 : 1];
        if (!sink)
            sink = new Sink(stream);
        sink->finished = false;
    }
}

StdStreamsWithoutBlocking::~StdStreamsWithoutBlocking()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_finishMs);
    for (Sink* sink : g_sinks) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        sink->finish(std::max(left, std::chrono::milliseconds(0)));
    }
}

void attachStdStreamsToParentConsole()
{
    const bool inputThere = usable(GetStdHandle(STD_INPUT_HANDLE));
    const bool outputThere = usable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool errorThere = usable(GetStdHandle(STD_ERROR_HANDLE));
    if ((inputThere && outputThere && errorThere) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The C library's streams and the system's handles both, so that either way of writing lands.
    auto reopen = [](FILE* stream, const char* device, const char* mode, DWORD which) {
        if (std::freopen(device, mode, stream))
            SetStdHandle(which,
                         CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    };
    if (!inputThere)
        reopen(stdin, "CONIN$", "r", STD_INPUT_HANDLE);
    if (!outputThere)
        reopen(stdout, "CONOUT$", "w", STD_OUTPUT_HANDLE);
    if (!errorThere)
        reopen(stderr, "CONOUT$", "w", STD_ERROR_HANDLE);
}

void fillClosedStdStreams() {}

} // namespace brindock
