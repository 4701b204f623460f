/* Bench driver: runs one command line and measures it from the outside.
 *
 *   bench_driver.exe COMMAND_LINE
 *       Starts COMMAND_LINE (one argument), waits for it and prints one line:
 *       exit=N start_qpc=Q end_qpc=Q freq=F elapsed_us=U peak_ws=B
 *       start_qpc is read right before CreateProcessW, end_qpc right after
 *       the wait returns; peak_ws is the process's PeakWorkingSetSize, read
 *       from the handle after it has ended (or 0 where the system gives none).
 *       A sampler thread also tracks the peak while the process runs
 *       (sampled_peak_ws), as a cross-check where the final read fails.
 *   bench_driver.exe --idle [MS]
 *       Returns 0 at once, or after sleeping MS milliseconds: an empty
 *       process, whose working set is Wine's floor.
 * BENCH_AFFINITY=MASK in the environment limits the started process to
 * those processors (it is created suspended, limited, then resumed).
 * BENCH_TEMP=DIR in the environment becomes the started process's TEMP and
 * TMP: under Wine a process started from Linux takes both from the
 * prefix's registry, whatever the Linux environment says, so they are set
 * here, inside Windows, as a shell would.
 */
#include <windows.h>
#include <psapi.h>
#include <stdio.h>
#include <wchar.h>

static volatile LONG sampling = 1;
static HANDLE sampled_process;
static volatile SIZE_T sampled_peak;

static DWORD WINAPI sample_peak(LPVOID unused)
{
    (void)unused;
    while (sampling) {
        PROCESS_MEMORY_COUNTERS c;
        ZeroMemory(&c, sizeof c);
        c.cb = sizeof c;
        if (GetProcessMemoryInfo(sampled_process, &c, sizeof c) && c.PeakWorkingSetSize > sampled_peak)
            sampled_peak = c.PeakWorkingSetSize;
        Sleep(2);
    }
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2 && wcscmp(argv[1], L"--idle") == 0) {
        if (argc == 3)
            Sleep((DWORD)_wtoi(argv[2]));
        return 0;
    }
    if (argc != 2 && argc != 3) {
        fwprintf(stderr, L"usage: bench_driver.exe [--sample] COMMAND_LINE | --idle [MS]\n");
        return 2;
    }
    int sample = argc == 3 && wcscmp(argv[1], L"--sample") == 0;
    const wchar_t* command = argv[argc - 1];
    size_t length = wcslen(command);
    wchar_t* line = (wchar_t*)malloc((length + 1) * sizeof(wchar_t));
    memcpy(line, command, (length + 1) * sizeof(wchar_t));

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    LARGE_INTEGER freq, start, end;
    QueryPerformanceFrequency(&freq);

    /* BENCH_AFFINITY: the started process runs on these processors only
       (a mask, e.g. 1 for the first), set before its first instruction. */
    wchar_t affinity_text[32];
    DWORD_PTR affinity = 0;
    if (GetEnvironmentVariableW(L"BENCH_AFFINITY", affinity_text, 32) > 0)
        affinity = (DWORD_PTR)_wcstoui64(affinity_text, NULL, 0);

    wchar_t temp[MAX_PATH + 1];
    DWORD temp_length = GetEnvironmentVariableW(L"BENCH_TEMP", temp, MAX_PATH + 1);
    if (temp_length > 0 && temp_length <= MAX_PATH) {
        SetEnvironmentVariableW(L"TEMP", temp);
        SetEnvironmentVariableW(L"TMP", temp);
    } else if (temp_length > MAX_PATH) {
        fwprintf(stderr, L"BENCH_TEMP is too long\n");
        return 2;
    }

    QueryPerformanceCounter(&start);
    if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, affinity ? CREATE_SUSPENDED : 0, NULL, NULL, &startup, &info)) {
        fwprintf(stderr, L"CreateProcessW failed: %lu\n", GetLastError());
        return 2;
    }
    if (affinity) {
        if (!SetProcessAffinityMask(info.hProcess, affinity)) {
            fwprintf(stderr, L"SetProcessAffinityMask failed: %lu\n", GetLastError());
            TerminateProcess(info.hProcess, 2);
            return 2;
        }
        ResumeThread(info.hThread);
    }
    HANDLE sampler = NULL;
    if (sample) {
        sampled_process = info.hProcess;
        sampler = CreateThread(NULL, 0, sample_peak, NULL, 0, NULL);
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    QueryPerformanceCounter(&end);
    if (sampler) {
        InterlockedExchange(&sampling, 0);
        WaitForSingleObject(sampler, INFINITE);
    }

    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    PROCESS_MEMORY_COUNTERS counters;
    ZeroMemory(&counters, sizeof counters);
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(info.hProcess, &counters, sizeof counters);

    printf("exit=%lu start_qpc=%lld end_qpc=%lld freq=%lld elapsed_us=%lld peak_ws=%llu sampled_peak_ws=%llu\n",
           code, (long long)start.QuadPart, (long long)end.QuadPart, (long long)freq.QuadPart,
           (long long)((end.QuadPart - start.QuadPart) * 1000000 / freq.QuadPart),
           (unsigned long long)counters.PeakWorkingSetSize, (unsigned long long)sampled_peak);
    fflush(stdout);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}
