#include "base/reporters.h"

#include "base/message_box.h"
#include "base/messages.h"
#include "base/trace.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {
constexpr size_t kLineCapacity = 8192;
// What the parent registered at its start; nothing until then.
void (*before_message)() = nullptr;
void (*before_failure_exit)() = nullptr;

void run_registered(void (*step)())
{
    if (step != nullptr)
        step();
}
}  // namespace

void set_before_message(void (*step)())
{
    before_message = step;
}

void set_before_failure_exit(void (*step)())
{
    before_failure_exit = step;
}

// The line of the message being reported, for the trace and the box.
// Written by the thread that reports; the process ends after it.
static wchar_t message_line[kLineCapacity];

// A message of the table into message_line and the trace, with its
// arguments: the formats are ASCII, so each is widened unit by unit to
// format wide strings.
static void trace_message(const char* kind, const char* format, const wchar_t* first = nullptr,
                          const wchar_t* second = nullptr)
{
    // Every message of the launcher comes through here first: what was
    // registered to go before it (a progress line) goes first.
    run_registered(before_message);
    constexpr size_t kFormatCapacity = 512;
    wchar_t wide[kFormatCapacity];
    size_t length = 0;
    for (; format[length] != '\0' && length + 1 < kFormatCapacity; ++length)
        wide[length] = static_cast<unsigned char>(format[length]);
    // The trace and the box end their lines themselves.
    while (length > 0 && wide[length - 1] == L'\n')
        --length;
    wide[length] = L'\0';
    if (_snwprintf(message_line, kLineCapacity - 1, wide, first, second) < 0)
        message_line[kLineCapacity - 1] = L'\0';
    trace(L"%hs: %ls", kind, message_line);
}

// Every reporter's end: a parent that has begun unpacking removes what it
// made first.
[[noreturn]] static void end_with_code_2()
{
    trace(L"exit code 2, after a failure");
    fflush(stdout);
    fflush(stderr);
    run_registered(before_failure_exit);
    exit(2);
}

void fail_with_message(const char* text)
{
    trace_message("failure", text);
    puts(text);
    show_where_unseen(STD_OUTPUT_HANDLE, message_line);
    end_with_code_2();
}

void fail_template_expansion(const wchar_t* template_text)
{
    trace_message("failure", kTemplateExpansionFailed, template_text);
    fprintf(stderr, kTemplateExpansionFailed, template_text);
    show_where_unseen(STD_ERROR_HANDLE, message_line);
    abort();
}

// Removes every CR and LF from the end of s.
static void trim_line_ends(char* s)
{
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == '\n'))
        s[--n] = '\0';
}

// Ends the line that the caller began with " ([Error n] system text)": the
// system's English text for the code, trimmed to that line.
static void write_system_error(uint32_t error)
{
    char* system_text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0x409, reinterpret_cast<char*>(&system_text), 0, nullptr);
    char fallback[64];
    if (length == 0 || system_text == nullptr) {
        // No English text for this code: still one line in the same format.
        snprintf(fallback, sizeof fallback, "unknown error 0x%08lX", static_cast<unsigned long>(error));
        system_text = fallback;
    }
    trim_line_ends(system_text);
    fprintf(stderr, " ([Error %ld] %s)\n", static_cast<long>(static_cast<int32_t>(error)), system_text);
    const size_t used = wcslen(message_line);
    if (_snwprintf(message_line + used, kLineCapacity - 1 - used, L" ([Error %ld] %hs)",
                   static_cast<long>(static_cast<int32_t>(error)), system_text) < 0)
        message_line[kLineCapacity - 1] = L'\0';
    trace(L"system error %ld: %hs", static_cast<long>(static_cast<int32_t>(error)), system_text);
    if (system_text != fallback)
        LocalFree(system_text);
}

[[noreturn]] static void end_with_system_error(uint32_t error)
{
    write_system_error(error);
    show_where_unseen(STD_ERROR_HANDLE, message_line);
    end_with_code_2();
}

void fail_with_system_error(const char* text, uint32_t error)
{
    trace_message("failure", text);
    fputs(text, stderr);
    end_with_system_error(error);
}

void fail_with_run_base(const wchar_t* base, uint32_t error)
{
    trace_message("failure", kRunBaseUnusable, base);
    fprintf(stderr, kRunBaseUnusable, base);
    end_with_system_error(error);
}

// A warning of the table on stderr, with its one or two paths; the run
// goes on.
static void write_warning(const char* format, const wchar_t* first, const wchar_t* second = nullptr)
{
    trace_message("warning", format, first, second);
    fprintf(stderr, format, first, second);
}

// A start that runs from a fresh run directory instead of the kept one
// says why where a person sees it: on stderr, or in a box where that leads
// nowhere (a GUI launcher started from the desktop); the start goes on
// once the box is closed.
void warn_kept_directory_not_used(const wchar_t* directory)
{
    write_warning(kKeptDirectoryNotUsed, directory);
    fflush(stderr);
    show_where_unseen(STD_ERROR_HANDLE, message_line, true);
}

void warn_kept_directory_stranger(const wchar_t* directory, const wchar_t* file)
{
    write_warning(kKeptDirectoryStranger, directory, file);
    fflush(stderr);
    show_where_unseen(STD_ERROR_HANDLE, message_line, true);
}

void warn_kept_directory_not_repaired(const wchar_t* directory, uint32_t error)
{
    write_warning(kKeptDirectoryNotRepaired, directory);
    write_system_error(error);
    fflush(stderr);
    show_where_unseen(STD_ERROR_HANDLE, message_line, true);
}

void warn_written_files_left(const wchar_t* folder)
{
    write_warning(kWrittenFilesLeft, folder);
    fflush(stderr);
}

void warn_trace_not_opened(const wchar_t* path, uint32_t error)
{
    write_warning(kTraceNotOpened, path);
    write_system_error(error);
    fflush(stderr);
}

void warn_user_copy_kept(const wchar_t* file, const wchar_t* copy)
{
    write_warning(kUserCopyKept, file, copy);
    fflush(stderr);
}

void fail_to_open_for_writing(const wchar_t* path)
{
    trace_message("failure", kOpenForWritingFailed, path);
    fprintf(stderr, kOpenForWritingFailed, path);
    show_where_unseen(STD_ERROR_HANDLE, message_line);
    end_with_code_2();
}

// abort() raises the signal on the thread that called it: the clean-up
// runs there, as after a reporter's message.
static void end_on_abort_signal(int)
{
    trace(L"abnormal end, exit code 3");
    run_registered(before_failure_exit);
    _exit(3);
}

void configure_abnormal_end()
{
    // Older runtimes write their abort text before raising SIGABRT; route it
    // away from a message box at least.
    _set_error_mode(_OUT_TO_STDERR);
    // Newer runtimes raise SIGABRT first: end there, before any text or
    // fault report.
    signal(SIGABRT, end_on_abort_signal);
    // Where the runtime can be told outright, tell it.
    using set_abort_behavior_fn = unsigned int(__cdecl*)(unsigned int, unsigned int);
    const char* runtimes[] = {"ucrtbase.dll", "msvcrt.dll"};
    for (const char* name : runtimes) {
        HMODULE runtime = GetModuleHandleA(name);
        if (runtime == nullptr)
            continue;
        auto set_abort_behavior = reinterpret_cast<set_abort_behavior_fn>(
            reinterpret_cast<void*>(GetProcAddress(runtime, "_set_abort_behavior")));
        if (set_abort_behavior != nullptr)
            set_abort_behavior(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
    }
}
