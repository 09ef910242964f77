#include "base/std_streams.h"

#include <QByteArray>
#include <cstdio>
#include <windows.h>

namespace brindock
{
namespace
{

bool usable(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void writeStd(StdStream stream, const QString& text)
{
    FILE* file = stream == StdStream::Out ? stdout : stderr;
    HANDLE handle = GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (usable(handle) && GetConsoleMode(handle, &mode)) {
        // What the C library still holds goes first.
        std::fflush(file);
        const std::wstring wide = text.toStdWString();
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    std::fflush(file);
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

} // namespace brindock
