#include "launcher/progress_line.h"

#include "launcher/progress_options.h"
#include "launcher/version_block.h"
#include "payload/unpack_progress.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

namespace {
constexpr DWORD kRedrawMs = 100;
constexpr size_t kLineCapacity = 320;

HANDLE console = INVALID_HANDLE_VALUE;
HANDLE stop;
HANDLE thread;
wchar_t name[256];
// The longest line drawn, for the clearing: written by the line's thread,
// read after it has ended.
size_t drawn;

void write_console(const wchar_t* text, size_t length)
{
    DWORD written = 0;
    WriteConsoleW(console, text, static_cast<DWORD>(length), &written, nullptr);
}

void draw()
{
    wchar_t line[kLineCapacity];
    const int length = swprintf(line, kLineCapacity, L"\rPreparing %ls... %u%%", name,
                                unpack_progress_permille() / 10);
    if (length <= 0)
        return;
    write_console(line, static_cast<size_t>(length));
    if (static_cast<size_t>(length) > drawn)
        drawn = static_cast<size_t>(length);
}

DWORD WINAPI run_line(void*)
{
    do
        draw();
    while (WaitForSingleObject(stop, kRedrawMs) == WAIT_TIMEOUT);
    return 0;
}
}  // namespace

void start_progress_line()
{
    if ((tarnwick_progress_options & kShowProgressLine) == 0)
        return;
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == nullptr || error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode))
        return;
    if (!read_product_name(name, sizeof name / sizeof name[0]))
        wcscpy(name, L"the application");
    console = error;
    stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = stop != nullptr ? CreateThread(nullptr, 0, run_line, nullptr, 0, nullptr) : nullptr;
    if (thread == nullptr)
        console = INVALID_HANDLE_VALUE;
}

void clear_progress_line()
{
    if (thread == nullptr)
        return;
    SetEvent(stop);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
    wchar_t blanks[kLineCapacity];
    size_t length = 0;
    blanks[length++] = L'\r';
    for (size_t i = 1; i < drawn && length + 1 < kLineCapacity; ++i)
        blanks[length++] = L' ';
    blanks[length++] = L'\r';
    write_console(blanks, length);
}
