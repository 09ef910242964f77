#include "app/orderly_end.h"

#include <QMetaObject>
#include <mutex>
#include <windows.h>

namespace brindock
{

namespace
{

// A console's end event (closing it, log-off, shut-down) ends the process once its handler
// returns, and Windows gives the handler about five seconds: the handler waits at most this long
// for the loop to run the end handler.
constexpr DWORD kConsoleEndWaitMs = 4500;

// The one instance, for the console handler, which runs on a thread of the system's.
std::mutex g_mutex;
OrderlyEnd* g_instance = nullptr;
HANDLE g_endHandled = nullptr; // manual-reset event, set once the end handler has run

BOOL WINAPI consoleHandler(DWORD event)
{
    HANDLE endHandled = nullptr;
    {
        const std::lock_guard lock(g_mutex);
        if (!g_instance)
            return FALSE;
        QMetaObject::invokeMethod(g_instance, &OrderlyEnd::endRequested, Qt::QueuedConnection);
        endHandled = g_endHandled;
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(endHandled, kConsoleEndWaitMs);
    return TRUE;
}

// A program that has user32 in it gets log-off and shut-down as messages to its top-level windows,
// not as console events, and headless mode has no window of its own: this hidden one takes them.
constexpr wchar_t kSessionWindowClass[] = L"BrindockSessionEnd";

LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION)
        return TRUE;
    if (message == WM_ENDSESSION) {
        // The session ends for sure once this returns, and with it the process.
        if (wParam)
            if (auto* end = reinterpret_cast<OrderlyEnd*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
                emit end->endingNow();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND createSessionWindow(OrderlyEnd* end)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kSessionWindowClass;
    RegisterClassW(&windowClass);
    // A top-level window never shown: message-only windows get no session messages.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"Brindock", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, nullptr);
    if (window)
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(end));
    return window;
}

} // namespace

struct OrderlyEnd::Private {
    HWND sessionWindow = nullptr;
};

OrderlyEnd::OrderlyEnd(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    {
        const std::lock_guard lock(g_mutex);
        g_instance = this;
        if (!g_endHandled)
            g_endHandled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    SetConsoleCtrlHandler(consoleHandler, TRUE);
    d->sessionWindow = createSessionWindow(this);
}

OrderlyEnd::~OrderlyEnd()
{
    if (d->sessionWindow)
        DestroyWindow(d->sessionWindow);
    const std::lock_guard lock(g_mutex);
    g_instance = nullptr;
    // The handler stays installed: a console event from now on waits for nothing and ends the
    // process as it would anyway.
}

void OrderlyEnd::endHandled()
{
    const std::lock_guard lock(g_mutex);
    if (g_endHandled)
        SetEvent(g_endHandled);
}

} // namespace brindock
