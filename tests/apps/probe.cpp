// Test application module: reports what it sees of its run and does what
// the test asks, all through environment variables so that the arguments
// stay the test's own.
//   PROBE_REPORT  file to write the JSON report to (default: stdout)
//   PROBE_EXIT    the value run_code returns (decimal, may be negative or >= 2^31)
//   PROBE_ACTION  steps separated by ';':
//                   ignore-ctrl[=MARK]   claim every console event (and create MARK)
//                   exit-on-ctrl[=MARK]  end with 77 on a console event (after MARK)
//                   mark=PATH            create an empty file
//                   mkdir=PATH           create a directory
//                   write=PATH|TEXT      create (or replace) a file holding TEXT
//                   readonly=PATH        set the read-only attribute
//                   hold=PATH            open (or make) PATH without sharing it, for
//                                        the process's life
//                   wait=PATH            wait (up to 60 s) until PATH exists
//                   sleep=MS             sleep
//                   window=CLASS         wait (up to 60 s) until a top-level window
//                                        of that class exists in the session
//                 %RUNDIR% in any step stands for the run directory, with its
//                 trailing backslash.
//                   wait-for=PATH        the same as wait
//                   spawn=COMMAND LINE   start a process and go on
//                   copy=STEPS|REPORT    start this launcher again (argv[0]) from
//                                        inside the run and go on without waiting;
//                                        the copy does STEPS ('+' between steps)
//                                        and reports to REPORT
//                   relaunch=EXE|REPORT  start EXE (empty: argv[0], a second launcher
//                                        from inside the run), wait for it, and
//                                        report its exit code; it reports to REPORT
//                   echo-stdin           copy standard input to standard output
//                                        until its end, byte for byte
//                   show-window=CLASS|PATH  make a visible top-level window of
//                                        that class (and title) and serve it until
//                                        PATH exists (at most 60 s)
// Built as a DLL, it is a module whose run_code the launcher calls; built as
// an executable (PROBE_PROGRAM), the same probe is a program of its own, for
// packing with --run and for starting directly beside it.
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "files_below.h"
#include "quoted_text.h"

namespace {

// JSON string (or null), every unit outside printable ASCII escaped, so
// that tabs, line feeds and lone surrogates come back exactly.
std::string json(const wchar_t* s)
{
    return s == nullptr ? "null" : quoted_text(s);
}

std::wstring env(const wchar_t* name)
{
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n == 0 || n >= 32768 ? std::wstring() : std::wstring(buf, n);
}

// An empty value reads as unset, as the launcher reads it.
std::string env_json(const wchar_t* name)
{
    std::wstring value = env(name);
    return value.empty() ? "null" : quoted_text(value);
}

std::wstring event_marker;

// Claims every console event, after leaving a mark that it came.
BOOL WINAPI claim_event(DWORD)
{
    if (!event_marker.empty()) {
        HANDLE f = CreateFileW(event_marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(f);
    }
    return TRUE;
}

// Ends the process by itself on a console event, after leaving a mark.
BOOL WINAPI end_on_event(DWORD event)
{
    claim_event(event);
    ExitProcess(77);
}

uint32_t crc32_of_file(const std::wstring& path)
{
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 0;
    static unsigned char buf[65536];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i)
            crc = table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
    }
    CloseHandle(f);
    return crc ^ 0xFFFFFFFFu;
}

// Every file below dir as "relative path": [size, crc32].
std::string list_files(const std::wstring& dir)
{
    std::string out;
    for (const FoundFile& file : files_below(dir)) {
        out += (out.empty() ? "" : ", ") + quoted_text(file.relative_path) + ": [" + std::to_string(file.size) + ", " +
               std::to_string(crc32_of_file(dir + L"\\" + file.relative_path)) + "]";
    }
    return out;
}

DWORD nested_exit = 0xFFFFFFFF;

bool installs_handler(const std::wstring& step)
{
    return step.rfind(L"ignore-ctrl", 0) == 0 || step.rfind(L"exit-on-ctrl", 0) == 0;
}

// Starts a process (application name optional) and goes on without it.
void start_detached(const wchar_t* application, std::wstring command_line)
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(application, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

LRESULT CALLBACK probe_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
decltype(&DefWindowProcW) default_procedure;
decltype(&PostQuitMessage) post_quit;

LRESULT CALLBACK probe_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY) {
        post_quit(0);
        return 0;
    }
    return default_procedure(window, message, wparam, lparam);
}

// A window of its own, from USER32 loaded here only: other runs of the probe
// never touch the desktop.
void show_window_until(const wchar_t* window_class, const wchar_t* until_path)
{
    HMODULE user = LoadLibraryW(L"user32.dll");
    auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(user, name)); };
    auto register_class = reinterpret_cast<decltype(&RegisterClassW)>(find("RegisterClassW"));
    auto create_window = reinterpret_cast<decltype(&CreateWindowExW)>(find("CreateWindowExW"));
    auto show_window = reinterpret_cast<decltype(&ShowWindow)>(find("ShowWindow"));
    auto wait_for_messages = reinterpret_cast<decltype(&MsgWaitForMultipleObjects)>(find("MsgWaitForMultipleObjects"));
    auto peek_message = reinterpret_cast<decltype(&PeekMessageW)>(find("PeekMessageW"));
    auto dispatch_message = reinterpret_cast<decltype(&DispatchMessageW)>(find("DispatchMessageW"));
    default_procedure = reinterpret_cast<decltype(&DefWindowProcW)>(find("DefWindowProcW"));
    post_quit = reinterpret_cast<decltype(&PostQuitMessage)>(find("PostQuitMessage"));
    WNDCLASSW wc{};
    wc.lpfnWndProc = probe_window_procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class;
    register_class(&wc);
    HWND window = create_window(0, window_class, window_class, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                                nullptr, wc.hInstance, nullptr);
    show_window(window, SW_SHOW);
    const ULONGLONG until = GetTickCount64() + 60000;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= until || GetFileAttributesW(until_path) != INVALID_FILE_ATTRIBUTES)
            return;
        wait_for_messages(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG message;
        while (peek_message(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                return;
            dispatch_message(&message);
        }
    }
}

void run_action(const std::wstring& step, const wchar_t* argv0)
{
    auto eq = step.find(L'=');
    std::wstring verb = step.substr(0, eq);
    std::wstring arg = eq == std::wstring::npos ? L"" : step.substr(eq + 1);
    for (size_t at; (at = arg.find(L"%RUNDIR%")) != std::wstring::npos;)
        arg.replace(at, 8, env(L"ZARVEL_ONEFILE_RUN_PROBE_DIR"));
    if (verb == L"ignore-ctrl") {
        event_marker = arg;
        SetConsoleCtrlHandler(claim_event, TRUE);
    } else if (verb == L"exit-on-ctrl") {
        event_marker = arg;
        SetConsoleCtrlHandler(end_on_event, TRUE);
    } else if (verb == L"sleep") {
        Sleep(static_cast<DWORD>(wcstoul(arg.c_str(), nullptr, 10)));
    } else if (verb == L"mkdir") {
        CreateDirectoryW(arg.c_str(), nullptr);
    } else if (verb == L"write") {
        auto bar = arg.find(L'|');
        std::string text;
        for (wchar_t c : arg.substr(bar + 1))
            text.push_back(static_cast<char>(c));
        HANDLE f = CreateFileW(arg.substr(0, bar).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(f);
    } else if (verb == L"hold") {
        // Never closed: held until the process ends.
        CreateFileW(arg.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    } else if (verb == L"readonly") {
        DWORD attributes = GetFileAttributesW(arg.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesW(arg.c_str(), attributes | FILE_ATTRIBUTE_READONLY);
    } else if (verb == L"wait" || verb == L"wait-for") {
        for (int i = 0; i < 1200 && GetFileAttributesW(arg.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(50);
    } else if (verb == L"window") {
        // USER32 only here: other runs of the probe never touch the desktop.
        using FindWindowFunction = HWND(WINAPI*)(const wchar_t*, const wchar_t*);
        auto find_window = reinterpret_cast<FindWindowFunction>(
            reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"user32.dll"), "FindWindowW")));
        for (int i = 0; i < 1200 && find_window != nullptr && find_window(arg.c_str(), nullptr) == nullptr; ++i)
            Sleep(50);
    } else if (verb == L"spawn") {
        start_detached(nullptr, arg);
    } else if (verb == L"mark") {
        // Leaves a file behind, to show how far the module got.
        HANDLE f = CreateFileW(arg.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(f);
    } else if (verb == L"copy") {
        auto bar = arg.find(L'|');
        std::wstring steps = arg.substr(0, bar);
        for (wchar_t& c : steps)
            c = c == L'+' ? L';' : c;
        std::wstring saved_action = env(L"PROBE_ACTION"), saved_report = env(L"PROBE_REPORT");
        SetEnvironmentVariableW(L"PROBE_ACTION", steps.c_str());
        SetEnvironmentVariableW(L"PROBE_REPORT", arg.substr(bar + 1).c_str());
        start_detached(argv0, L"\"" + std::wstring(argv0) + L"\" copy");
        SetEnvironmentVariableW(L"PROBE_ACTION", saved_action.c_str());
        SetEnvironmentVariableW(L"PROBE_REPORT", saved_report.empty() ? nullptr : saved_report.c_str());
    } else if (verb == L"echo-stdin") {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
        char buf[4096];
        DWORD got = 0, written = 0;
        while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0)
            WriteFile(out, buf, got, &written, nullptr);
    } else if (verb == L"show-window") {
        auto bar = arg.find(L'|');
        show_window_until(arg.substr(0, bar).c_str(), arg.substr(bar + 1).c_str());
    } else if (verb == L"relaunch") {
        // relaunch=EXE|REPORT: EXE empty means this launcher (argv[0]).
        auto bar = arg.find(L'|');
        std::wstring exe = arg.substr(0, bar);
        if (exe.empty())
            exe = argv0;
        SetEnvironmentVariableW(L"PROBE_REPORT", arg.substr(bar + 1).c_str());
        SetEnvironmentVariableW(L"PROBE_ACTION", nullptr);
        SetEnvironmentVariableW(L"PROBE_EXIT", L"42");
        std::wstring cmd = L"\"" + exe + L"\" nested";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            WaitForSingleObject(pi.hProcess, INFINITE);
            GetExitCodeProcess(pi.hProcess, &nested_exit);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
}

// {"library": loaded, ...} for the process named by ZARVEL_ONEFILE_PARENT,
// or null when its modules cannot be listed.
std::string parent_libraries(const wchar_t* const* libraries, size_t count)
{
    DWORD pid = static_cast<DWORD>(_wtoi(env(L"ZARVEL_ONEFILE_PARENT").c_str()));
    HANDLE parent = pid == 0 ? nullptr : OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (parent == nullptr)
        return "null";
    HMODULE modules[1024];
    DWORD needed = 0;
    if (!K32EnumProcessModules(parent, modules, sizeof modules, &needed)) {
        CloseHandle(parent);
        return "null";
    }
    std::string out = "{";
    for (size_t i = 0; i < count; ++i) {
        bool loaded = false;
        for (DWORD m = 0; m < needed / sizeof(HMODULE) && m < 1024; ++m) {
            wchar_t name[MAX_PATH];
            if (K32GetModuleBaseNameW(parent, modules[m], name, MAX_PATH) != 0 && _wcsicmp(name, libraries[i]) == 0)
                loaded = true;
        }
        out += (i ? ", " : "") + json(libraries[i]) + ": " + (loaded ? "true" : "false");
    }
    CloseHandle(parent);
    return out + "}";
}

void write_report(int argc, wchar_t** argv, const wchar_t* module_path, const std::wstring& report_path)
{
    wchar_t cwd[4096];
    GetCurrentDirectoryW(4096, cwd);
    std::string report = "{\"argc\": " + std::to_string(argc) + ", \"argv\": [";
    for (int i = 0; i < argc; ++i)
        report += (i ? ", " : "") + json(argv[i]);
    report += "], \"module\": " + json(module_path);
    report += ", \"cwd\": " + json(cwd);
    report += ", \"command_line\": " + json(GetCommandLineW());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    report += ", \"startup\": {\"flags\": " + std::to_string(startup.dwFlags) +
              ", \"show\": " + std::to_string(startup.wShowWindow) + ", \"title\": " + json(startup.lpTitle) +
              ", \"x\": " + std::to_string(startup.dwX) + ", \"y\": " + std::to_string(startup.dwY) + "}";
    report += ", \"pid\": " + std::to_string(GetCurrentProcessId());
    report += ", \"nested_exit\": " + std::to_string(nested_exit);
    wchar_t long_directory[4096] = L"";
    GetLongPathNameW(env(L"ZARVEL_ONEFILE_DIRECTORY").c_str(), long_directory, 4096);
    report += ", \"directory_long\": " + json(long_directory);
    // The version text of the launcher that runs this module.
    auto* version = reinterpret_cast<const wchar_t*>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "tarnwick_version_text")));
    report += ", \"launcher_version\": " + json(version);
    // The system libraries that something in this process has loaded
    // (this module imports none of them).
    report += ", \"loaded\": {";
    const wchar_t* libraries[] = {L"shell32.dll", L"user32.dll", L"advapi32.dll"};
    for (const wchar_t* library : libraries) {
        if (library != libraries[0])
            report += ", ";
        report += json(library) + ": " + std::string(GetModuleHandleW(library) ? "true" : "false");
    }
    report += "}";
    // The same for the launcher's parent process (named by the hand-off
    // variable), as far as its module list can be read.
    // KERNEL32, which every process has, shows that the list was read.
    const wchar_t* parent_watch[] = {L"kernel32.dll", L"shell32.dll", L"user32.dll", L"advapi32.dll"};
    report += ", \"parent_loaded\": " + parent_libraries(parent_watch, sizeof parent_watch / sizeof parent_watch[0]);
    if (!env(L"PROBE_FILES").empty()) {
        std::wstring run_dir(module_path);
        run_dir = run_dir.substr(0, run_dir.rfind(L'\\'));
        report += ", \"files\": {" + list_files(run_dir) + "}";
    }
    report += ", \"env\": {";
    const wchar_t* names[] = {L"ZARVEL_ONEFILE_PARENT", L"ZARVEL_ONEFILE_TIME_US", L"ZARVEL_ONEFILE_RANDOM",
                              L"ZARVEL_ONEFILE_START", L"ZARVEL_ONEFILE_DIRECTORY", L"ZARVEL_ORIGINAL_ARGV0"};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        report += (i ? ", " : "") + json(names[i]) + ": " + env_json(names[i]);
    report += "}}\n";

    if (report_path.empty()) {
        fwrite(report.data(), 1, report.size(), stdout);
        fflush(stdout);
        return;
    }
    // Written under a temporary name, then moved: a reader never sees half a report.
    std::wstring partial = report_path + L".part";
    HANDLE f = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(f, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    CloseHandle(f);
    MoveFileExW(partial.c_str(), report_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* module_path)
{
    std::wstring run_dir(module_path);
    run_dir = run_dir.substr(0, run_dir.rfind(L'\\') + 1);
    SetEnvironmentVariableW(L"ZARVEL_ONEFILE_RUN_PROBE_DIR", run_dir.c_str());

    std::wstring actions = env(L"PROBE_ACTION");
    std::wstring report_path = env(L"PROBE_REPORT");
    std::wstring exit_text = env(L"PROBE_EXIT");
    std::vector<std::wstring> steps;
    for (size_t start = 0; start < actions.size();) {
        size_t end = actions.find(L';', start);
        if (end == std::wstring::npos)
            end = actions.size();
        if (end > start)
            steps.push_back(actions.substr(start, end - start));
        start = end + 1;
    }
    // Reported before the actions, so a test knows the run has started, and
    // again after them with what they did. Console handlers that the actions
    // begin with are in place before that first report: a test that sends an
    // event on seeing it must find them there.
    size_t next = 0;
    while (next < steps.size() && installs_handler(steps[next]))
        run_action(steps[next++], argv[0]);
    if (!steps.empty())
        write_report(argc, argv, module_path, report_path);
    for (; next < steps.size(); ++next)
        run_action(steps[next], argv[0]);
    write_report(argc, argv, module_path, report_path);
    return static_cast<int>(static_cast<unsigned>(_wtoi64(exit_text.c_str())));
}

#ifdef PROBE_PROGRAM
// The program: its own folder stands where a module's run directory would.
int wmain(int argc, wchar_t** argv)
{
    static wchar_t path[4096];
    GetModuleFileNameW(nullptr, path, 4096);
    return run_code(argc, argv, path);
}
#endif
