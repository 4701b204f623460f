#include "base/trace.h"

#include "base/reporters.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

namespace {
constexpr wchar_t kTraceVariable[] = L"TARNWICK_TRACE";
constexpr DWORD kValueCapacity = 4096;
constexpr size_t kLineCapacity = 8192;

// Set once, by the main thread, before any other thread of the launcher's
// exists; read-only afterwards.
bool enabled;
HANDLE output = INVALID_HANDLE_VALUE;
bool to_console;
const char* role = "launcher";
FILETIME started;

// Milliseconds since the process was created.
double elapsed_ms()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG from = (static_cast<ULONGLONG>(started.dwHighDateTime) << 32) | started.dwLowDateTime;
    const ULONGLONG to = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return to > from ? static_cast<double>(to - from) / 10000.0 : 0.0;
}
}  // namespace

void trace_start()
{
    wchar_t value[kValueCapacity];
    const DWORD length = GetEnvironmentVariableW(kTraceVariable, value, kValueCapacity);
    // Empty or "0": off, as if unset.
    if (length == 0 || length >= kValueCapacity || wcscmp(value, L"0") == 0)
        return;
    FILETIME unused;
    if (!GetProcessTimes(GetCurrentProcess(), &started, &unused, &unused, &unused))
        GetSystemTimeAsFileTime(&started);
    if (wcscmp(value, L"1") == 0) {
        output = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        to_console = GetConsoleMode(output, &mode) != FALSE;
    } else {
        // Appended to, line by line: parent and child share the file.
        output = CreateFileW(value, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE) {
            // Named once, by the first process of the run: the processes it
            // starts inherit the trace turned off.
            const DWORD error = GetLastError();
            SetEnvironmentVariableW(kTraceVariable, L"0");
            warn_trace_not_opened(value, error);
            return;
        }
    }
    enabled = output != INVALID_HANDLE_VALUE && output != nullptr;
}

void set_trace_role(const char* name)
{
    role = name;
}

bool tracing()
{
    return enabled;
}

void trace(const wchar_t* format, ...)
{
    if (!enabled)
        return;
    wchar_t line[kLineCapacity];
    int length = swprintf(line, kLineCapacity, L"[%9.1f ms %hs %lu] ", elapsed_ms(), role,
                          static_cast<unsigned long>(GetCurrentProcessId()));
    if (length < 0)
        return;
    const size_t room = kLineCapacity - length - 2;
    va_list arguments;
    va_start(arguments, format);
    const int text = _vsnwprintf(line + length, room, format, arguments);
    va_end(arguments);
    // A line too long for the buffer is cut, not lost.
    length += text < 0 ? static_cast<int>(room) : text;
    line[length++] = L'\n';
    line[length] = L'\0';
    DWORD written = 0;
    if (to_console) {
        WriteConsoleW(output, line, static_cast<DWORD>(length), &written, nullptr);
        return;
    }
    char bytes[3 * kLineCapacity];
    const int size = WideCharToMultiByte(CP_UTF8, 0, line, length, bytes, sizeof bytes, nullptr, nullptr);
    if (size > 0)
        WriteFile(output, bytes, static_cast<DWORD>(size), &written, nullptr);
}
