#include "base/message_box.h"

#include "base/system_library.h"
#include "base/trace.h"

#include <windows.h>

#include <cwchar>

namespace {
// Set once, by the main thread at the entry, before any other thread.
bool box_on;

// The executable's file name without its folder and ".exe".
void program_name(wchar_t* name, DWORD capacity)
{
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0]) {
        wcsncpy(name, L"Error", capacity - 1);
        name[capacity - 1] = L'\0';
        return;
    }
    const wchar_t* base = wcsrchr(path, L'\\');
    base = base != nullptr ? base + 1 : path;
    wcsncpy(name, base, capacity - 1);
    name[capacity - 1] = L'\0';
    wchar_t* dot = wcsrchr(name, L'.');
    if (dot != nullptr && _wcsicmp(dot, L".exe") == 0)
        *dot = L'\0';
}

// A console, a pipe or a file: somewhere the line is kept or seen. A GUI
// program started from the desktop has no handle at all (FILE_TYPE_UNKNOWN).
bool leads_somewhere(HANDLE stream)
{
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(stream);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}
}  // namespace

void show_unseen_failures_in_a_box()
{
    box_on = true;
}

void show_where_unseen(unsigned long std_handle, const wchar_t* line, bool warning)
{
    if (!box_on || leads_somewhere(GetStdHandle(std_handle)))
        return;
    auto message_box = system_function<decltype(&MessageBoxW)>(L"user32.dll", "MessageBoxW");
    trace(L"message box: %hs", message_box != nullptr ? "shown" : "not shown: no USER32");
    if (message_box == nullptr)
        return;
    wchar_t title[256];
    program_name(title, sizeof title / sizeof title[0]);
    message_box(nullptr, line, title, MB_OK | (warning ? MB_ICONWARNING : MB_ICONERROR) | MB_SETFOREGROUND);
}
