#include "launcher/session_end.h"

#include "launcher/clean_up.h"
#include "launcher/run_state.h"

#include <windows.h>

bool gui_entry;

namespace {
const wchar_t kWindowClass[] = L"tarnwick-session-end";

LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;  // the run never holds the session up
    case WM_ENDSESSION:
        // The process may be ended at any moment once this returns.
        if (wparam)
            end_run_for_event();
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

DWORD WINAPI run_session_window(void*)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) == 0)
        return 0;
    // Top-level, so that the end-session broadcast reaches it (a message-only
    // window gets no broadcasts); never shown.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, nullptr);
    if (window == nullptr)
        return 0;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
}  // namespace

void watch_session_end()
{
    HANDLE thread = CreateThread(nullptr, 0, run_session_window, nullptr, 0, nullptr);
    if (thread != nullptr)
        CloseHandle(thread);
}
