#include "launcher/child_launch.h"

#include "base/messages.h"
#include "base/reporters.h"
#include "base/run_state.h"
#include "base/stage_clock.h"
#include "base/trace.h"
#include "launcher/child_job.h"
#include "launcher/command_line_split.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

namespace {
constexpr DWORD kLaunchPathCapacity = 4096;
constexpr size_t kCommandLineCapacity = 32768;

wchar_t launch_path[kLaunchPathCapacity];
wchar_t command_line[kCommandLineCapacity];  // writable, as CreateProcessW wants
size_t command_line_length;
uint32_t child_id;

// The process's own command line split into arguments: at most 32,767
// units, so these always suffice (see split_command_line).
constexpr size_t kSplitTextCapacity = 2 * kCommandLineCapacity;
constexpr size_t kSplitArgumentCapacity = kCommandLineCapacity / 2 + 1;
wchar_t split_text[kSplitTextCapacity];
wchar_t* split_arguments[kSplitArgumentCapacity];

// The module file name exactly as the system reports it: neither resolved
// nor shortened.
void fill_launch_path()
{
    if (launch_path[0] != L'\0')
        return;
    if (GetModuleFileNameW(nullptr, launch_path, kLaunchPathCapacity) == 0)
        abort();
}

void append_unit(wchar_t unit)
{
    if (command_line_length + 1 >= kCommandLineCapacity)
        abort();
    command_line[command_line_length++] = unit;
    command_line[command_line_length] = L'\0';
}

void append_backslashes(size_t count)
{
    for (size_t i = 0; i < count; ++i)
        append_unit(L'\\');
}

// A console event can end the new child while it starts (Wine delivers it to
// every process of the group as a signal), and CreateProcessW then fails
// before this process's own handler has run. The failure is reported only
// when no event shows itself within this time.
constexpr DWORD kConsoleEventGraceMilliseconds = 2000;

// Under Wine, CreateProcessW fails with ERROR_INTERNAL_ERROR when the new
// process ends before any of its code has run (its host process could not be
// set up, as under heavy load): nothing of the child has run, so it is started
// again, a bounded number of times.
constexpr int kChildStartAttempts = 3;
constexpr DWORD kChildStartRetryPauseMs = 100;

// CreateProcessW for the child, suspended until it is in its job so that it
// runs no code unbound; false with the system's error when it fails.
bool create_child_process(STARTUPINFOW& startup, PROCESS_INFORMATION& process, DWORD& error)
{
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(launch_path, command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
                           nullptr, nullptr, &startup, &process))
            return true;
        error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == kChildStartAttempts || console_event_seen.load())
            return false;
        trace(L"child start %d of %d lost before it ran (error %lu): started again", attempt, kChildStartAttempts,
              static_cast<unsigned long>(error));
        Sleep(kChildStartRetryPauseMs);
    }
}

// Starts the child and puts it in child_process, unless a console event came
// first: then no child is left running and false is returned.
bool start_child(STARTUPINFOW& startup, PROCESS_INFORMATION& process)
{
    child_launch_in_progress.store(true);
    if (console_event_seen.load()) {
        child_launch_in_progress.store(false);
        return false;
    }
    mark_stage(kMarkCreateBegin);
    DWORD error = 0;
    if (!create_child_process(startup, process, error)) {
        child_launch_in_progress.store(false);
        // A process that a console event is ending may fail to start one: no
        // child was wanted any more, and clean-up follows.
        if (wait_for_flag(console_event_seen, true, kConsoleEventGraceMilliseconds))
            return false;
        fail_with_system_error(kLaunchChildFailed, error);
    }
    mark_stage(kMarkCreateEnd);
    bind_child_to_parent(process.hProcess);
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        // A child that never runs would be waited for without end.
        DWORD error = GetLastError();
        TerminateProcess(process.hProcess, 1);
        child_launch_in_progress.store(false);
        fail_with_system_error(kLaunchChildFailed, error);
    }
    CloseHandle(process.hThread);
    child_id = process.dwProcessId;

    child_process.store(process.hProcess);
    // A handler that came before the launch began was seen above; one that
    // came during it waits for the flag below to clear, then takes the child
    // from child_process, which this thread has ended already.
    if (console_event_seen.load())
        TerminateProcess(process.hProcess, 0);
    child_launch_in_progress.store(false);
    return true;
}

bool needs_quotes(const wchar_t* argument)
{
    return wcspbrk(argument, L" \t\n\v\"") != nullptr;
}
}  // namespace

void reset_child_command_line()
{
    command_line_length = 0;
    command_line[0] = L'\0';
}

uint32_t launched_child_id()
{
    return child_id;
}

const wchar_t* child_command_line_text()
{
    return command_line;
}

void append_argument(const wchar_t* argument)
{
    if (!needs_quotes(argument)) {
        for (const wchar_t* p = argument; *p != L'\0'; ++p)
            append_unit(*p);
        return;
    }
    append_unit(L'"');
    const wchar_t* p = argument;
    while (*p != L'\0') {
        size_t backslashes = 0;
        while (*p == L'\\') {
            ++backslashes;
            ++p;
        }
        if (*p == L'\0') {
            // Before the closing quote every backslash is doubled.
            append_backslashes(2 * backslashes);
            break;
        }
        if (*p == L'"') {
            append_backslashes(2 * backslashes + 1);
        } else {
            append_backslashes(backslashes);
        }
        append_unit(*p);
        ++p;
    }
    append_unit(L'"');
}

uint32_t launch_child()
{
    fill_launch_path();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    // The process's whole command line, program name included.
    wchar_t** arguments = split_arguments;
    int count = split_command_line(GetCommandLineW(), arguments, kSplitArgumentCapacity, split_text,
                                   kSplitTextCapacity);

    reset_child_command_line();
    fill_launch_path();
    arguments[0] = launch_path;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            append_unit(L' ');
        append_argument(arguments[i]);
    }

    trace(L"starting the child: %ls", command_line);
    PROCESS_INFORMATION process{};
    if (!start_child(startup, process))
        return 1;  // the user asked to stop before the application began
    const ULONGLONG started = GetTickCount64();
    trace(L"child started, process %lu", static_cast<unsigned long>(process.dwProcessId));
    WaitForSingleObject(process.hProcess, INFINITE);
    mark_stage(kMarkWaited);

    HANDLE taken = child_process.exchange(nullptr);
    if (taken == nullptr)
        return 1;  // clean-up on a console event took the child first
    DWORD code = 0;
    uint32_t exit_code = GetExitCodeProcess(taken, &code) ? code : 1;
    CloseHandle(taken);
    trace(L"child ended after %llu ms, exit code %lu", GetTickCount64() - started, static_cast<unsigned long>(exit_code));
    return exit_code;
}
