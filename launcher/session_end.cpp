#include "launcher/session_end.h"

#include "base/system_library.h"
#include "run_directory/clean_up.h"
#include "launcher/run_state.h"

#include <windows.h>

bool gui_entry;

// USER32 is loaded by the window's own thread, and only when a run goes on
// long enough for the window to be made: imported, it would be loaded at
// every start of either process.

namespace {
const wchar_t kWindowClass[] = L"tarnwick-session-end";
const wchar_t kUser[] = L"user32.dll";

decltype(&DefWindowProcW) default_window_procedure;
decltype(&GetMessageW) get_message;
decltype(&DispatchMessageW) dispatch_message;

// Set once the window exists, cannot be made, or will not be made. Under Wine
// the first window of a session starts the session's desktop process, which
// takes seconds in a fresh prefix; a process that ends while that is under
// way leaves it for good (nothing closes a desktop whose last user left
// before it was up), holding whatever the launcher was given as its output.
HANDLE window_ready;
constexpr DWORD kWindowReadyWaitMs = 5000;

// Set when the run is over. The window is made only once the run has gone
// on for kWindowDelayMs: a run that ends sooner never starts a desktop, and
// so never waits for one at its end.
HANDLE run_over;
constexpr DWORD kWindowDelayMs = 1000;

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
        return default_window_procedure(window, message, wparam, lparam);
    }
}

// The window, or null when USER32 or the window cannot be had.
HWND make_window()
{
    auto register_class = system_function<decltype(&RegisterClassExW)>(kUser, "RegisterClassExW");
    auto create_window = system_function<decltype(&CreateWindowExW)>(kUser, "CreateWindowExW");
    get_message = system_function<decltype(&GetMessageW)>(kUser, "GetMessageW");
    dispatch_message = system_function<decltype(&DispatchMessageW)>(kUser, "DispatchMessageW");
    default_window_procedure = system_function<decltype(&DefWindowProcW)>(kUser, "DefWindowProcW");
    if (register_class == nullptr || create_window == nullptr || get_message == nullptr ||
        dispatch_message == nullptr || default_window_procedure == nullptr)
        return nullptr;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    if (register_class(&window_class) == 0)
        return nullptr;
    // Top-level, so that the end-session broadcast reaches it (a message-only
    // window gets no broadcasts); never shown.
    return create_window(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                         nullptr);
}

DWORD WINAPI run_session_window(void*)
{
    if (WaitForSingleObject(run_over, kWindowDelayMs) != WAIT_TIMEOUT) {
        SetEvent(window_ready);
        return 0;
    }
    HWND window = make_window();
    SetEvent(window_ready);
    if (window == nullptr)
        return 0;
    MSG message;
    while (get_message(&message, nullptr, 0, 0) > 0)
        dispatch_message(&message);
    return 0;
}
}  // namespace

void watch_session_end()
{
    window_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    run_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = nullptr;
    if (window_ready != nullptr && run_over != nullptr)
        thread = CreateThread(nullptr, 0, run_session_window, nullptr, 0, nullptr);
    if (thread == nullptr) {
        if (window_ready != nullptr)
            CloseHandle(window_ready);
        if (run_over != nullptr)
            CloseHandle(run_over);
        window_ready = run_over = nullptr;
        return;
    }
    CloseHandle(thread);
}

void wait_for_session_window()
{
    if (window_ready == nullptr)
        return;
    SetEvent(run_over);
    WaitForSingleObject(window_ready, kWindowReadyWaitMs);
}
