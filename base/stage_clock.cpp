#include "base/stage_clock.h"

#ifdef TARNWICK_STAGE_CLOCK

#include <windows.h>

#include <cstdio>

namespace {
int64_t marks[kMarkCount];
int64_t totals[kTotalCount];
// Indexed by StageMark, so the names must keep the order of the enum.
const char* const kMarkNames[kMarkCount] = {"entry", "extracted", "create_begin", "create_end", "waited",
                                            "cleaned_up", "entries_made", "frames_done"};
const char* const kTotalNames[kTotalCount] = {"decode", "write", "files", "directories"};
}  // namespace

int64_t read_stage_clock()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

void mark_stage(StageMark mark)
{
    marks[mark] = read_stage_clock();
}

void add_stage_time(StageTotal total, int64_t since)
{
    totals[total] += read_stage_clock() - since;
}

void add_stage_span(StageTotal total, int64_t span)
{
    totals[total] += span;
}

void write_stage_report()
{
    wchar_t name[1024];
    DWORD n = GetEnvironmentVariableW(L"TARNWICK_STAGE_REPORT", name, 1024);
    // An unset name, or one too long for the buffer, means no report.
    if (n == 0 || n >= 1024)
        return;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    char line[1024];
    int length = snprintf(line, sizeof line, "pid=%lu freq=%lld", GetCurrentProcessId(),
                          static_cast<long long>(frequency.QuadPart));
    for (int i = 0; i < kMarkCount; ++i) {
        // Zero means the stage was not reached, so its stamp is left out; totals are printed even
        // when zero.
        if (marks[i] != 0)
            length += snprintf(line + length, sizeof line - length, " %s=%lld", kMarkNames[i],
                               static_cast<long long>(marks[i]));
    }
    for (int i = 0; i < kTotalCount; ++i)
        length += snprintf(line + length, sizeof line - length, " %s=%lld", kTotalNames[i],
                           static_cast<long long>(totals[i]));
    length += snprintf(line + length, sizeof line - length, "\n");
    // FILE_APPEND_DATA without general write access puts the line at the end of the file, and the
    // sharing flags let several processes hold it open together.
    HANDLE file = CreateFileW(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
    CloseHandle(file);
}

#endif
