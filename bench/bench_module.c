/* Application module of the benchmark payloads.
 *
 * run_code returns 0 at once. When BENCH_RUN_CODE_REPORT names a file, it
 * first writes two lines there: the performance counter at entry and the
 * process's working set so far, so that the bench driver can compute the
 * start latency and the child's peak working set; then "module=" and the
 * module's path (UTF-8), so that the bench can tell which run directory
 * the launcher really used. */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>

__declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* module_path)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    (void)argc;
    (void)argv;

    wchar_t report[1024];
    DWORD n = GetEnvironmentVariableW(L"BENCH_RUN_CODE_REPORT", report, 1024);
    if (n == 0 || n >= 1024)
        return 0;

    PROCESS_MEMORY_COUNTERS counters;
    ZeroMemory(&counters, sizeof counters);
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);

    char line[256 + 3 * 4096];
    int len = snprintf(line, 256, "qpc=%lld peak_ws=%llu ws=%llu\nmodule=", (long long)now.QuadPart,
                       (unsigned long long)counters.PeakWorkingSetSize,
                       (unsigned long long)counters.WorkingSetSize);
    int path_bytes = WideCharToMultiByte(CP_UTF8, 0, module_path, -1, line + len, 3 * 4096, NULL, NULL);
    if (path_bytes > 0)
        len += path_bytes - 1;
    line[len++] = '\n';
    HANDLE file = CreateFileW(report, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, line, (DWORD)len, &written, NULL);
        CloseHandle(file);
    }
    return 0;
}
