// Drives one orderly end of brindock under Wine (or Windows), as the system would:
//   end_harness ctrl-c|ctrl-break|session-end|close-window <program> [arguments...]
// Starts the program with its stdin and stdout on pipes (stdin stays open, so the end of input never
// ends it), waits until it runs (greets in headless mode, shows its window otherwise), sends the end and
// waits for the program to go. Prints what it saw, one "name=value" line each; exits 0 when the program ended
// in time, 1 otherwise.
//   ctrl-c        Ctrl+C to the console the program shares with this one
//   ctrl-break    Ctrl+Break to the program's own process group
//   session-end   WM_QUERYENDSESSION and WM_ENDSESSION to each of its top-level windows, then the
//                 process is ended at once, as Windows ends it when the session ends
//   close-window  WM_CLOSE to its visible main window (the close box)
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

namespace
{

struct Child {
    PROCESS_INFORMATION process{};
    HANDLE stdinWrite = nullptr;
    HANDLE stdoutRead = nullptr;
};

std::wstring quoted(const std::wstring& argument)
{
    std::wstring out = L"\"";
    for (wchar_t c : argument) {
        if (c == L'"')
            out += L'\\';
        out += c;
    }
    return out + L"\"";
}

bool start(Child& child, const std::vector<std::wstring>& command, DWORD flags)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE stdinRead = nullptr;
    HANDLE stdoutWrite = nullptr;
    if (!CreatePipe(&stdinRead, &child.stdinWrite, &inherit, 0) ||
        !CreatePipe(&child.stdoutRead, &stdoutWrite, &inherit, 0))
        return false;
    SetHandleInformation(child.stdinWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(child.stdoutRead, HANDLE_FLAG_INHERIT, 0);
    std::wstring line;
    for (const std::wstring& argument : command)
        line += (line.empty() ? L"" : L" ") + quoted(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stdinRead;
    startup.hStdOutput = stdoutWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                        &startup, &child.process);
    const DWORD error = GetLastError();
    CloseHandle(stdinRead);
    CloseHandle(stdoutWrite);
    if (!started) {
        CloseHandle(child.stdinWrite);
        CloseHandle(child.stdoutRead);
        child.stdinWrite = child.stdoutRead = nullptr;
    }
    SetLastError(error);
    return started != 0;
}

// Reads the program's output until `text` has come, or the output ends.
bool waitForOutput(Child& child, const std::string& text)
{
    std::string seen;
    char buffer[512];
    DWORD got = 0;
    while (seen.find(text) == std::string::npos) {
        if (!ReadFile(child.stdoutRead, buffer, sizeof buffer, &got, nullptr) || got == 0)
            return false;
        seen.append(buffer, got);
    }
    return true;
}

struct WindowSearch {
    DWORD processId;
    bool visibleOnly;
    std::vector<HWND> found;
};

BOOL CALLBACK collectWindow(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && (!search->visibleOnly || IsWindowVisible(window)))
        search->found.push_back(window);
    return TRUE;
}

std::vector<HWND> windowsOf(DWORD processId, bool visibleOnly)
{
    WindowSearch search{processId, visibleOnly, {}};
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> waitForWindows(DWORD processId, bool visibleOnly)
{
    for (int i = 0; i < 300; ++i) {
        if (auto found = windowsOf(processId, visibleOnly); !found.empty())
            return found;
        Sleep(100);
    }
    return {};
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: end_harness ctrl-c|ctrl-break|session-end|close-window PROGRAM [ARGS...]\n");
        return 2;
    }
    // Each line at once: a test that times out still shows how far it got.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::wstring mode = argv[1];
    const std::vector<std::wstring> command(argv + 2, argv + argc);
    Child child;
    DWORD flags = mode == L"ctrl-break" ? CREATE_NEW_PROCESS_GROUP : 0;
    if (mode == L"ctrl-c") {
        // The Ctrl+C goes to every process of the console: this one lets it pass, but only after the
        // start: a program inherits the choice to let Ctrl+C pass.
        if (!GetConsoleWindow() && !AllocConsole())
            std::printf("console=none\n");
    }
    // Wine on a loaded machine now and then fails a process start with ERROR_INTERNAL_ERROR; a
    // second try tells that apart from a program that cannot start.
    if (!start(child, command, flags)) {
        std::printf("start failed, error=%lu; trying once more\n", GetLastError());
        Sleep(1000);
        if (!start(child, command, flags)) {
            std::printf("started=no error=%lu\n", GetLastError());
            return 1;
        }
    }
    if (mode == L"ctrl-c")
        SetConsoleCtrlHandler(nullptr, TRUE);
    // Running: in headless mode once it greets, with the window once that shows.
    const bool headless = std::find(command.begin(), command.end(), L"--headless") != command.end();
    if (headless ? !waitForOutput(child, "Welcome")
                 : waitForWindows(child.process.dwProcessId, true).empty()) {
        std::printf("running=no\n");
        TerminateProcess(child.process.hProcess, 1);
        return 1;
    }
    if (mode == L"ctrl-c") {
        // Wine on a loaded machine now and then refuses the event; it reaches nobody then, so a few
        // more tries cannot send it twice.
        bool sent = false;
        for (int attempt = 0; attempt < 5 && !sent; ++attempt) {
            sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
            if (!sent) {
                std::printf("not sent, error=%lu\n", GetLastError());
                Sleep(500);
            }
        }
        std::printf("sent=%d\n", sent ? 1 : 0);
    } else if (mode == L"ctrl-break") {
        std::printf("sent=%d\n",
                    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.process.dwProcessId) ? 1 : 0);
    } else if (mode == L"session-end") {
        const std::vector<HWND> windows = waitForWindows(child.process.dwProcessId, false);
        std::printf("windows=%zu\n", windows.size());
        bool allAgree = !windows.empty();
        for (HWND w : windows)
            allAgree = SendMessageW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF) && allAgree;
        std::printf("queryendsession=%d\n", allAgree ? 1 : 0);
        for (HWND w : windows)
            SendMessageW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        TerminateProcess(child.process.hProcess, 1);
    } else if (mode == L"close-window") {
        const std::vector<HWND> windows = waitForWindows(child.process.dwProcessId, true);
        std::printf("windows=%zu\n", windows.size());
        if (windows.empty())
            return 1;
        // Long enough for the start to be over: the window shows before its loop runs.
        Sleep(1000);
        PostMessageW(windows.front(), WM_CLOSE, 0, 0);
    } else {
        std::fprintf(stderr, "end_harness: unknown mode\n");
        TerminateProcess(child.process.hProcess, 1);
        return 2;
    }
    if (WaitForSingleObject(child.process.hProcess, 20000) != WAIT_OBJECT_0) {
        std::printf("ended=no\n");
        TerminateProcess(child.process.hProcess, 1);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(child.process.hProcess, &code);
    std::printf("ended=yes exit=%lu\n", code);
    return 0;
}
