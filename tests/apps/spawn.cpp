// Test driver that starts a program the way a Windows user's shell would,
// with exactly the command line, environment and current directory a test
// asks for (Wine itself would rewrite argv[0] and TEMP). Its one argument is
// the hex of a UTF-8 text of records "key\x1fvalue" separated by \x1e, or
// "@FILE" for a file that holds such a text (for command lines too long to
// pass on one):
//   app=PATH        application name for CreateProcessW (optional)
//   cmd=LINE        the command line, exactly
//   cwd=DIR         current directory (of this driver, so that a bare program
//                   name is also looked up there, as a shell would)
//   env=NAME=VALUE  set in the environment it inherits
//   unset=NAME      removed from it
//   env-pid=NAME    set NAME to this driver's own process ID (a live process
//                   that is not a launcher)
//   hold=PATH       instead of starting anything: open PATH without delete
//                   sharing, say "held" and keep it open for hold-ms
//   hold-ms=MS
//   announce=1      print "spawn-started=<process ID>" once the program has
//                   been created (a test times console events from there)
//   show=N          STARTUPINFO's wShowWindow, with STARTF_USESHOWWINDOW (a
//                   shortcut's "Run: Minimized" is 7, SW_SHOWMINNOACTIVE)
//   title=TEXT      STARTUPINFO's lpTitle
//   position=X,Y    STARTUPINFO's dwX and dwY, with STARTF_USEPOSITION
//   null-std=LIST   give the program no such standard handles ("in", "out",
//                   "err", separated by commas), as a program started from
//                   the desktop has none
// "spawn --hold PATH MS [READY]" is the short form of hold, for use on a
// command line; once it holds PATH it also creates READY, when given, for a
// test or a probe to wait for instead of guessing a time.
// "spawn --kill PID" ends process PID at once (TerminateProcess, exit code 1),
// as a user's task manager does. "spawn --outlive-parent PATH" waits for the
// process named by ZARVEL_ONEFILE_PARENT to end (at most 60 s), then creates
// PATH: proof that it outlived the launcher that started its parent.
// It prints "spawn-exit=<unsigned exit code>" when the process has ended
// (Unix cuts exit codes to 8 bits) and returns the same code.
#include "whole_file.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

std::wstring wide(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string unhex(const wchar_t* hex)
{
    std::string out;
    for (const wchar_t* p = hex; p[0] && p[1]; p += 2) {
        auto nibble = [](wchar_t c) { return c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10; };
        out += static_cast<char>(nibble(p[0]) * 16 + nibble(p[1]));
    }
    return out;
}

std::string read_file(const wchar_t* path)
{
    std::string out;
    read_whole_file(path, out);
    return out;
}

BOOL WINAPI ignore_event(DWORD)
{
    return TRUE;  // the test aims console events at the launcher, not at us
}

}  // namespace

int hold_file(const wchar_t* path, DWORD ms, const wchar_t* ready = nullptr)
{
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        printf("hold-failed=%lu\n", GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    if (ready != nullptr)
        CloseHandle(CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    Sleep(ms);
    CloseHandle(f);
    return 0;
}

int kill_process(DWORD pid)
{
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (process == nullptr || !TerminateProcess(process, 1)) {
        printf("kill-failed=%lu\n", GetLastError());
        return 1;
    }
    CloseHandle(process);
    return 0;
}

int outlive_parent(const wchar_t* path)
{
    wchar_t pid[32];
    if (GetEnvironmentVariableW(L"ZARVEL_ONEFILE_PARENT", pid, 32) == 0)
        return 1;
    // A parent that cannot be opened any more has ended already.
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(_wtoi(pid)));
    if (parent != nullptr && WaitForSingleObject(parent, 60000) != WAIT_OBJECT_0)
        return 1;
    HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if ((argc == 4 || argc == 5) && wcscmp(argv[1], L"--hold") == 0)
        return hold_file(argv[2], static_cast<DWORD>(_wtoi(argv[3])), argc == 5 ? argv[4] : nullptr);
    if (argc == 3 && wcscmp(argv[1], L"--kill") == 0)
        return kill_process(static_cast<DWORD>(_wtoi(argv[2])));
    if (argc == 3 && wcscmp(argv[1], L"--outlive-parent") == 0)
        return outlive_parent(argv[2]);
    if (argc != 2) {
        fprintf(stderr, "usage: spawn HEX\n");
        return 125;
    }
    SetConsoleCtrlHandler(ignore_event, TRUE);

    std::string request = argv[1][0] == L'@' ? read_file(argv[1] + 1) : unhex(argv[1]);
    std::vector<std::pair<std::string, std::wstring>> records;
    size_t start = 0;
    while (start < request.size()) {
        size_t end = request.find('\x1e', start);
        if (end == std::string::npos)
            end = request.size();
        std::string record = request.substr(start, end - start);
        size_t sep = record.find('\x1f');
        if (sep != std::string::npos)
            records.emplace_back(record.substr(0, sep), wide(record.substr(sep + 1)));
        start = end + 1;
    }

    std::wstring app, cmd, hold, title;
    int show = -1;
    DWORD x = 0, y = 0;
    bool position = false;
    DWORD hold_ms = 0;
    bool announce = false;
    std::wstring null_std;
    for (auto& [key, value] : records) {
        if (key == "app") {
            app = value;
        } else if (key == "cmd") {
            cmd = value;
        } else if (key == "cwd") {
            SetCurrentDirectoryW(value.c_str());
        } else if (key == "env") {
            size_t eq = value.find(L'=', 1);
            SetEnvironmentVariableW(value.substr(0, eq).c_str(), value.substr(eq + 1).c_str());
        } else if (key == "env-pid") {
            SetEnvironmentVariableW(value.c_str(), std::to_wstring(GetCurrentProcessId()).c_str());
            printf("spawn-pid=%lu\n", GetCurrentProcessId());
            fflush(stdout);
        } else if (key == "unset") {
            SetEnvironmentVariableW(value.c_str(), nullptr);
        } else if (key == "hold") {
            hold = value;
        } else if (key == "show") {
            show = _wtoi(value.c_str());
        } else if (key == "title") {
            title = value;
        } else if (key == "position") {
            x = static_cast<DWORD>(_wtoi(value.c_str()));
            y = static_cast<DWORD>(_wtoi(value.substr(value.find(L',') + 1).c_str()));
            position = true;
        } else if (key == "announce") {
            announce = true;
        } else if (key == "null-std") {
            null_std = L"," + value + L",";
        } else if (key == "hold-ms") {
            hold_ms = static_cast<DWORD>(_wtoi(value.c_str()));
        }
    }

    if (!hold.empty())
        return hold_file(hold.c_str(), hold_ms);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (show >= 0) {
        si.dwFlags |= STARTF_USESHOWWINDOW;
        si.wShowWindow = static_cast<WORD>(show);
    }
    if (!title.empty())
        si.lpTitle = title.data();
    if (position) {
        si.dwFlags |= STARTF_USEPOSITION;
        si.dwX = x;
        si.dwY = y;
    }
    if (null_std.find(L",in,") != std::wstring::npos)
        si.hStdInput = nullptr;
    if (null_std.find(L",out,") != std::wstring::npos)
        si.hStdOutput = nullptr;
    if (null_std.find(L",err,") != std::wstring::npos)
        si.hStdError = nullptr;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.empty() ? nullptr : app.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &si, &pi)) {
        printf("spawn-failed=%lu\n", GetLastError());
        return 125;
    }
    CloseHandle(pi.hThread);
    if (announce) {
        printf("spawn-started=%lu\n", pi.dwProcessId);
        fflush(stdout);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    fflush(stderr);
    printf("spawn-exit=%lu\n", code);
    fflush(stdout);
    return static_cast<int>(code);
}
