#include "launcher/child_launch.h"
#include "launcher/child_launch_test_hooks.h"

#include "base/messages.h"
#include "base/reporters.h"
#include "base/run_state.h"
#include "base/stage_clock.h"
#include "base/trace.h"
#include "launcher/child_job.h"
#include "launcher/command_line_split.h"
#include "launcher/console_events.h"
#include "launcher/start_command.h"
#include "launcher/start_signal.h"
#include "payload/extraction.h"
#include "runtime_env/handoff_env.h"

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

// A program start: the program's full path, and a run argument with
// "{APP_DIR}" replaced.
wchar_t program_path[kLaunchPathCapacity];
wchar_t run_argument[kCommandLineCapacity];
const wchar_t kAppDirPlaceholder[] = L"{APP_DIR}";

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

void append_text(const wchar_t* text)
{
    for (const wchar_t* p = text; *p != L'\0'; ++p)
        append_unit(*p);
}

void append_backslashes(size_t count)
{
    for (size_t i = 0; i < count; ++i)
        append_unit(L'\\');
}

// An argument of the launcher's own making (a run argument): an empty one
// stays an argument.
void append_whole_argument(const wchar_t* argument)
{
    if (argument[0] == L'\0')
        append_text(L"\"\"");
    else
        append_argument(argument);
}

// The launcher's own command line after its program name, as the user
// typed it: never split and quoted again, so that empty arguments,
// quotes and trailing blanks reach the application as they stand.
void append_own_tail()
{
    append_text(command_line_tail(GetCommandLineW()));
}

// `argument` with every "{APP_DIR}" replaced by `folder`, in run_argument.
const wchar_t* expand_run_argument(const wchar_t* argument, const wchar_t* folder)
{
    const size_t placeholder = wcslen(kAppDirPlaceholder);
    size_t length = 0;
    auto put = [&](const wchar_t* text, size_t count) {
        if (length + count >= kCommandLineCapacity)
            abort();
        wmemcpy(run_argument + length, text, count);
        length += count;
    };
    for (const wchar_t* p = argument; *p != L'\0';) {
        if (wcsncmp(p, kAppDirPlaceholder, placeholder) == 0) {
            put(folder, wcslen(folder));
            p += placeholder;
        } else {
            put(p++, 1);
        }
    }
    run_argument[length] = L'\0';
    return run_argument;
}

// What the application's process is started with: the standard handles,
// and what the launcher itself was started with for its window (show
// state, position, size, title, desktop), so that a shortcut's "Run:
// Minimized" reaches the application. The C runtime's inherited
// descriptors (cbReserved2) are the launcher's and are not passed on.
void fill_startup(STARTUPINFOW& startup)
{
    STARTUPINFOW own{};
    own.cb = sizeof own;
    GetStartupInfoW(&own);
    startup = STARTUPINFOW{};
    startup.cb = sizeof startup;
    startup.lpDesktop = own.lpDesktop;
    startup.lpTitle = own.lpTitle;
    startup.dwX = own.dwX;
    startup.dwY = own.dwY;
    startup.dwXSize = own.dwXSize;
    startup.dwYSize = own.dwYSize;
    startup.dwXCountChars = own.dwXCountChars;
    startup.dwYCountChars = own.dwYCountChars;
    startup.dwFillAttribute = own.dwFillAttribute;
    startup.wShowWindow = own.wShowWindow;
    // A hot key would take the place of the standard input handle.
    startup.dwFlags = (own.dwFlags & ~(STARTF_USEHOTKEY | STARTF_USESTDHANDLES)) | STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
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

// CreateProcessW for the application's process, in its job from its
// creation (and suspended until its binding is complete); false with the
// system's error when it fails.
bool create_child_process(const wchar_t* application, STARTUPINFOW& startup, PROCESS_INFORMATION& process,
                          DWORD& error)
{
    join_job_for_child();
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(application, command_line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED,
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

// Starts the application's process and puts it in child_process, unless a
// console event came first: then no process is left running and false is
// returned.
bool start_child(const wchar_t* application, STARTUPINFOW& startup, PROCESS_INFORMATION& process)
{
    child_launch_in_progress.store(true);
    if (console_event_seen.load()) {
        child_launch_in_progress.store(false);
        return false;
    }
    mark_stage(kMarkCreateBegin);
    DWORD error = 0;
    if (!create_child_process(application, startup, process, error)) {
        child_launch_in_progress.store(false);
        // A process that a console event is ending may fail to start one: no
        // child was wanted any more, and clean-up follows.
        if (wait_for_flag(console_event_seen, true, kConsoleEventGraceMilliseconds))
            return false;
        fail_with_system_error(kLaunchChildFailed, error);
    }
    mark_stage(kMarkCreateEnd);
    trace(L"process %lu created", static_cast<unsigned long>(process.dwProcessId));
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
    application_running.store(true);
    enter_stage(RunStage::running);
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

// Starts the process with the command line built, waits for it and
// answers its exit code. A console event that ended the run ends the
// process here with the event's code.
uint32_t start_and_wait(const wchar_t* application)
{
    STARTUPINFOW startup;
    fill_startup(startup);
    trace(L"starting the %hs: %ls", program_start() ? "program" : "child", command_line);
    PROCESS_INFORMATION process{};
    if (!start_child(application, startup, process)) {
        stop_if_run_ended_by_event();  // the user asked to stop before the application began
        return 1;
    }
    const ULONGLONG started = GetTickCount64();
    trace(L"%hs started, process %lu", program_start() ? "program" : "child",
          static_cast<unsigned long>(process.dwProcessId));
    if (program_start())
        signal_start_when_ready_for_input(process.hProcess);
    WaitForSingleObject(process.hProcess, INFINITE);
    mark_stage(kMarkWaited);

    HANDLE taken = child_process.exchange(nullptr);
    if (taken == nullptr) {
        stop_if_run_ended_by_event();  // clean-up on a console event took the child first
        return 1;
    }
    DWORD code = 0;
    uint32_t exit_code = GetExitCodeProcess(taken, &code) ? code : 1;
    CloseHandle(taken);
    trace(L"%hs ended after %llu ms, exit code %lu", program_start() ? "program" : "child",
          GetTickCount64() - started, static_cast<unsigned long>(exit_code));
    return exit_code;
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
        append_text(argument);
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

namespace {
// The command lines of both starts.
void build_child_command_line()
{
    fill_launch_path();
    reset_child_command_line();
    append_argument(launch_path);
    append_own_tail();
}

void build_program_command_line(const wchar_t* application_folder)
{
    if (_snwprintf(program_path, kLaunchPathCapacity, L"%ls\\%ls", application_folder, start_program()) < 0)
        abort();
    program_path[kLaunchPathCapacity - 1] = L'\0';
    reset_child_command_line();
    // Always quoted: the program's folder may hold blanks now or later.
    append_unit(L'"');
    append_text(program_path);
    append_unit(L'"');
    bool any = false;
    for (const wchar_t* argument = next_run_argument(nullptr); argument != nullptr;
         argument = next_run_argument(argument)) {
        append_unit(L' ');
        append_whole_argument(expand_run_argument(argument, application_folder));
        any = true;
    }
    const wchar_t* tail = command_line_tail(GetCommandLineW());
    // The user's first argument must not run into the last run argument.
    if (any && tail[0] != L'\0' && tail[0] != L' ' && tail[0] != L'\t')
        append_unit(L' ');
    append_own_tail();
}
}  // namespace

uint32_t launch_child()
{
    build_child_command_line();
    return start_and_wait(launch_path);
}

uint32_t launch_program(const wchar_t* application_folder)
{
    // The packer writes the record whole, and the program's path by the
    // rules of an entry path: a stub that holds anything else is damaged.
    if (!start_command_whole())
        fail_with_system_error(kLaunchChildFailed, ERROR_BAD_FORMAT);
    refuse_unacceptable_path(start_program());
    build_program_command_line(application_folder);
    // The program is not a copy of the launcher: a launcher it starts is a
    // start of its own, with a run of its own.
    drop_run_handoff();
    return start_and_wait(program_path);
}
