#include "launcher/session_end.h"

#include "base/run_state.h"
#include "base/trace.h"
#include "launcher/progress_window.h"
#include "launcher/window_library.h"
#include "run_directory/clean_up.h"

#include <windows.h>

// USER32 is loaded by the window's own thread, and only when a run goes on
// long enough for the window to be made: imported, it would be loaded at
// every start of either process.

namespace {
const wchar_t kWindowClass[] = L"tarnwick-session-end";

const WindowLibrary* library;

// Set once the window exists, cannot be made, or will not be made. Under Wine
// the first window of a session starts the session's desktop process, which
// takes seconds in a fresh prefix; a process that ends while that is under
// way leaves it for good (nothing closes a desktop whose last user left
// before it was up), holding whatever the launcher was given as its output.
HANDLE window_ready;
constexpr DWORD kWindowReadyWaitMs = 5000;

// Set when the run is over. The windows are made only once the run has
// gone on for kWindowDelayMs: a run that ends sooner never starts a
// desktop, and so never waits for one at its end.
HANDLE run_over;
constexpr DWORD kWindowDelayMs = 1000;
constexpr DWORD kRedrawMs = 100;

LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;  // the run never holds the session up
    case WM_ENDSESSION:
        // The process may be ended at any moment once this returns.
        if (wparam) {
            trace(L"the session ends: the run ends (the application gets its grace, then is ended)");
            end_run_for_event();
        }
        return 0;
    default:
        return library->default_window_procedure(window, message, wparam, lparam);
    }
}

// The window that hears of the session's end, or null when it cannot be
// made.
HWND make_window()
{
    if (!register_window_class(*library, kWindowClass, session_window_procedure, nullptr))
        return nullptr;
    // Top-level, so that the end-session broadcast reaches it (a message-only
    // window gets no broadcasts); never shown.
    return library->create_window(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
}

// Dispatches the thread's messages until the process ends. The progress
// window is drawn again every kRedrawMs, and goes as soon as the
// application begins or the run is over.
void dispatch_messages(HWND progress)
{
    HANDLE ends[2] = {application_start_event(), run_over};
    for (;;) {
        const DWORD waited = library->wait_for_messages(progress != nullptr ? 2 : 0, ends, FALSE,
                                                        progress != nullptr ? kRedrawMs : INFINITE, QS_ALLINPUT);
        if (progress != nullptr && !progress_window_due(run_over)) {
            library->show_window(progress, SW_HIDE);
            progress = nullptr;
            trace(L"progress window closed: %hs",
                  WaitForSingleObject(run_over, 0) == WAIT_OBJECT_0 ? "the run is over" : "the application began");
        } else if (progress != nullptr && waited == WAIT_TIMEOUT) {
            library->invalidate(progress, nullptr, FALSE);
        }
        MSG message;
        while (library->peek_message(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return;
            library->dispatch_message(&message);
        }
    }
}

DWORD WINAPI run_session_window(void*)
{
    if (WaitForSingleObject(run_over, kWindowDelayMs) != WAIT_TIMEOUT) {
        SetEvent(window_ready);
        return 0;
    }
    library = load_window_library();
    HWND window = library != nullptr ? make_window() : nullptr;
    trace(L"session window %hs", window != nullptr ? "made" : library != nullptr ? "not made" : "not made: no USER32");
    HWND progress = window != nullptr && progress_window_due(run_over) ? show_progress_window(*library) : nullptr;
    SetEvent(window_ready);
    if (window != nullptr)
        dispatch_messages(progress);
    return 0;
}
}  // namespace

void watch_session_end()
{
    expect_application_start();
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
        trace(L"session's end: not watched (no thread)");
        return;
    }
    CloseHandle(thread);
    trace(L"session's end: watched, from %lu ms on", static_cast<unsigned long>(kWindowDelayMs));
}

void wait_for_session_window()
{
    if (window_ready == nullptr)
        return;
    SetEvent(run_over);
    WaitForSingleObject(window_ready, kWindowReadyWaitMs);
}
