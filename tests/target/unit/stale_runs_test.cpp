// The names the sweep of stale runs may look at: the run directory's own
// pattern, and its marker beside it; nothing else. How many dead runs one
// sweep removes, with the clock stopped and with its time budget spent.
#include "run_directory/stale_runs.h"

#include "launcher/run_state.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>

extern "C" decltype(&GetTickCount64) __imp_GetTickCount64;

namespace {

struct NameCase {
    const wchar_t* name;
    const wchar_t* suffix;
    bool matches;
};

const NameCase kNames[] = {
    {L"onefile_364_627346_byzEAQyoBHc", L"", true},
    {L"onefile_4294967295_000000_-_-_-_-_-_-", L"", true},
    {L"onefile_1_999999_AAAAAAAAAAA", L"", true},
    {L"onefile_364_627346_byzEAQyoBHc.marker", L".marker", true},
    {L"onefile_364_627346_byzEAQyoBHc.marker", L"", false},
    {L"onefile_364_627346_byzEAQyoBHc", L".marker", false},
    {L"onefile__627346_byzEAQyoBHc", L"", false},            // no process ID
    {L"onefile_12345678901_627346_byzEAQyoBHc", L"", false},  // 11 digits
    {L"onefile_364_62734_byzEAQyoBHc", L"", false},          // 5 digits of time
    {L"onefile_364_6273461_byzEAQyoBHc", L"", false},        // 7 digits of time
    {L"onefile_364_627346_byzEAQyoBH", L"", false},          // 10 random units
    {L"onefile_364_627346_byzEAQyoBHcx", L"", false},        // 12 random units
    {L"onefile_364_627346_byzEAQyo.Hc", L"", false},         // not base64url
    {L"onefile_364_627346_byzEAQyoBHc.txt", L"", false},
    {L"Onefile_364_627346_byzEAQyoBHc", L"", false},
    {L"xonefile_364_627346_byzEAQyoBHc", L"", false},
    {L"onefile_", L"", false},
    {L"", L"", false},
};

TEST(StaleRuns, OnlyTheRunDirectoryPatternAndItsMarkerMatch)
{
    for (const NameCase& c : kNames)
        EXPECT_EQ(is_run_name(c.name, c.suffix), c.matches) << "name " << testing::PrintToString(std::wstring(c.name))
                                                          << " suffix " << testing::PrintToString(std::wstring(c.suffix));
}

// The sweep's clock: the first reading is 0, every later one `later`.
ULONGLONG later_reading;
int clock_readings;

ULONGLONG WINAPI fake_tick_count()
{
    return clock_readings++ == 0 ? 0 : later_reading;
}

// Makes `count` dead runs (directory with a file, marker that no process
// holds) in a fresh folder, sweeps it as a new run there would, and returns
// how many of them are left.
int dead_runs_left_after_a_sweep(int count, ULONGLONG clock_after_start)
{
    const std::wstring folder = make_scratch_directory(L"sweep");
    for (int i = 0; i < count; ++i) {
        const std::wstring name = folder + L"\\onefile_" + std::to_wstring(100 + i) + L"_123456_AAAAAAAAAAA";
        CreateDirectoryW(name.c_str(), nullptr);
        CloseHandle(CreateFileW((name + L"\\app.dll").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        CloseHandle(CreateFileW((name + L".marker").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
    wcscpy(run_directory, (folder + L"\\onefile_1_000000_BBBBBBBBBBB").c_str());
    {
        ImportSwap swap(&__imp_GetTickCount64, &fake_tick_count);
        clock_readings = 0;
        later_reading = clock_after_start;
        sweep_stale_runs();
    }
    int left = 0;
    for (int i = 0; i < count; ++i) {
        const std::wstring name = folder + L"\\onefile_" + std::to_wstring(100 + i) + L"_123456_AAAAAAAAAAA";
        left += GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    run_directory[0] = L'\0';
    remove_tree(folder);
    return left;
}

TEST(StaleRuns, OneSweepRemovesAtMostSixteenRuns)
{
    EXPECT_EQ(dead_runs_left_after_a_sweep(20, 0), 4);
}

TEST(StaleRuns, PastItsTimeBudgetASweepRemovesOnlyTheFirstFour)
{
    EXPECT_EQ(dead_runs_left_after_a_sweep(20, 5000), 16);
}

TEST(StaleRuns, FewDeadRunsAllGo)
{
    EXPECT_EQ(dead_runs_left_after_a_sweep(3, 5000), 0);
}

}  // namespace
