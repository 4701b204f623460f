// Test application module: reports what it sees of its run and does what
// the test asks, all through environment variables so that the arguments
// stay the test's own.
//   PROBE_REPORT  file to write the JSON report to (default: stdout)
//   PROBE_EXIT    the value run_code returns (decimal, may be negative or >= 2^31)
//   PROBE_ACTION  steps separated by ';':
//                   ignore-ctrl          claim every console event
//                   sleep=MS             sleep
//                   spawn=COMMAND LINE   start a process and go on
//                   relaunch=REPORT      start argv[0] again (a second launcher
//                                        from inside the run), wait for it, and
//                                        report its exit code; it reports to REPORT
//                   hold=NAME            open NAME in the run directory without
//                                        delete sharing (kept open until exit)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// JSON string with every unit outside printable ASCII escaped, so that tabs,
// line feeds and lone surrogates come back exactly.
std::string json(const wchar_t* s)
{
    if (s == nullptr)
        return "null";
    std::string out = "\"";
    for (const wchar_t* p = s; *p != L'\0'; ++p) {
        unsigned unit = static_cast<unsigned>(*p);
        if (unit == '"' || unit == '\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", unit);
            out += buf;
        }
    }
    return out + "\"";
}

std::wstring env(const wchar_t* name)
{
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n == 0 || n >= 32768 ? std::wstring() : std::wstring(buf, n);
}

std::string env_json(const wchar_t* name)
{
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    if (n == 0 || n >= 32768)
        return "null";
    return json(buf);
}

BOOL WINAPI claim_event(DWORD)
{
    return TRUE;
}

HANDLE held_file = INVALID_HANDLE_VALUE;
DWORD nested_exit = 0xFFFFFFFF;

void run_action(const std::wstring& step, const wchar_t* argv0)
{
    auto eq = step.find(L'=');
    std::wstring verb = step.substr(0, eq);
    std::wstring arg = eq == std::wstring::npos ? L"" : step.substr(eq + 1);
    if (verb == L"ignore-ctrl") {
        SetConsoleCtrlHandler(claim_event, TRUE);
    } else if (verb == L"sleep") {
        Sleep(static_cast<DWORD>(wcstoul(arg.c_str(), nullptr, 10)));
    } else if (verb == L"spawn") {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(nullptr, arg.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    } else if (verb == L"relaunch") {
        SetEnvironmentVariableW(L"PROBE_REPORT", arg.c_str());
        SetEnvironmentVariableW(L"PROBE_ACTION", nullptr);
        SetEnvironmentVariableW(L"PROBE_EXIT", L"42");
        std::wstring cmd = L"\"" + std::wstring(argv0) + L"\" nested";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(argv0, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
            WaitForSingleObject(pi.hProcess, INFINITE);
            GetExitCodeProcess(pi.hProcess, &nested_exit);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    } else if (verb == L"hold") {
        std::wstring path = env(L"ZARVEL_ONEFILE_RUN_PROBE_DIR") + arg;
        held_file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }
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
    report += ", \"pid\": " + std::to_string(GetCurrentProcessId());
    report += ", \"nested_exit\": " + std::to_string(nested_exit);
    report += ", \"held\": " + std::string(held_file != INVALID_HANDLE_VALUE ? "true" : "false");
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
    // Reported before the actions, so a test knows the run has started, and
    // again after them with what they did.
    if (!actions.empty())
        write_report(argc, argv, module_path, report_path);
    size_t start = 0;
    while (start < actions.size()) {
        size_t end = actions.find(L';', start);
        if (end == std::wstring::npos)
            end = actions.size();
        if (end > start)
            run_action(actions.substr(start, end - start), argv[0]);
        start = end + 1;
    }
    write_report(argc, argv, module_path, report_path);
    return static_cast<int>(static_cast<unsigned>(_wtoi64(exit_text.c_str())));
}
