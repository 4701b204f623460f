// The names the sweep of stale runs may look at: the run directory's own
// pattern, and its marker beside it; nothing else. How many dead runs one
// sweep removes, with the clock stopped and with its time budget spent.
#include "run_directory/stale_runs.h"
#include "run_directory/stale_runs_test_hooks.h"

#include "base/run_state.h"
#include "runtime_env/private_directory.h"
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
        // The marker as the parent makes it: empty, private to the user.
        CloseHandle(CreateFileW((name + L".marker").c_str(), GENERIC_WRITE, 0, private_directory_attributes(),
                                CREATE_ALWAYS, 0, nullptr));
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

// Which markers the sweep takes for a finished run of its own: only one
// that is provably the launcher's (empty, private to the user, a plain
// file of the very name it is looked up by) and that no process holds or
// keeps locked.
#include "run_directory/run_marker.h"
#include "runtime_env/private_directory.h"
#include "unit_support.h"

namespace {

class StaleMarker : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_scratch_directory(L"markers");
        path_ = root_ + L"\\onefile_1_000000_AAAAAAAAAAA.marker";
        canary_ = root_ + L"\\canary.txt";
        HANDLE canary = CreateFileW(canary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        CloseHandle(canary);
        HANDLE folder = CreateFileW(root_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info{};
        GetFileInformationByHandle(folder, &info);
        CloseHandle(folder);
        volume_ = info.dwVolumeSerialNumber;
        name_ = path_.substr(2);  // "C:\dir\x" is "\dir\x" on its volume
    }
    void TearDown() override
    {
        EXPECT_TRUE(exists(canary_));
        remove_tree(root_);
    }

    // A marker as the parent makes it (the launcher's own descriptor), with
    // `content`, or with the folder's rules instead when not `private_rules`.
    void make_marker(const char* content = "", bool private_rules = true)
    {
        HANDLE marker = CreateFileW(path_.c_str(), GENERIC_WRITE, 0,
                                    private_rules ? private_directory_attributes() : nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(marker, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(marker, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
        CloseHandle(marker);
    }

    bool opens_as_stale(const std::wstring& name)
    {
        HANDLE marker = open_stale_marker(path_.c_str(), name.c_str(), volume_);
        if (marker == INVALID_HANDLE_VALUE)
            return false;
        CloseHandle(marker);
        return true;
    }

    std::wstring root_, path_, canary_, name_;
    DWORD volume_ = 0;
};

TEST_F(StaleMarker, TheLaunchersOwnMarkerOfAFinishedRunIsStaleAndGoes)
{
    make_marker();
    HANDLE marker = open_stale_marker(path_.c_str(), name_.c_str(), volume_);
    ASSERT_NE(marker, INVALID_HANDLE_VALUE);
    delete_marker(marker);
    EXPECT_FALSE(exists(path_));
}

TEST_F(StaleMarker, MarkersNotProvablyTheLaunchersStay)
{
    make_marker("written by hand");
    EXPECT_FALSE(opens_as_stale(name_)) << "a marker with content";
    remove_tree(path_);
    make_marker("", false);
    EXPECT_FALSE(opens_as_stale(name_)) << "a marker with the folder's access rules";
    remove_tree(path_);
    make_marker();
    EXPECT_FALSE(opens_as_stale(name_ + L"x")) << "a marker of another name on the volume";
    EXPECT_FALSE(open_stale_marker(path_.c_str(), name_.c_str(), volume_ + 1) != INVALID_HANDLE_VALUE)
        << "a marker on another volume";
    EXPECT_TRUE(exists(path_));
}

TEST_F(StaleMarker, AFolderIsNeverAMarker)
{
    ASSERT_TRUE(CreateDirectoryW(path_.c_str(), private_directory_attributes()));
    EXPECT_FALSE(opens_as_stale(name_));
    EXPECT_TRUE(is_directory(path_));
}

TEST_F(StaleMarker, AMarkerHeldByALiveRunStays)
{
    // (A lock alone, as another wineserver holds it, is for the suite with
    // two prefixes: inside one, the lock's handle keeps the sweep out by its
    // share mode already.)
    make_marker();
    HANDLE held = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(opens_as_stale(name_));
    CloseHandle(held);
    EXPECT_TRUE(opens_as_stale(name_)) << "held no more";
    EXPECT_TRUE(exists(path_));
}

}  // namespace
