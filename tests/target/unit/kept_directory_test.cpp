// Placing a first start's folder as the kept directory, where a unit test
// can step in at the one moment the outside cannot reach: right after the
// rename, before the start holds the folder, another start may take it
// apart. The start then unpacks again rather than fail or run from a
// folder that is gone.
#include "run_directory/kept_directory.h"

#include "payload/private_directory.h"
#include "runtime_env/kept_mode.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

extern "C" decltype(&MoveFileExW) __imp_MoveFileExW;

namespace {

constexpr wchar_t kName[] = L"app_0123456789abcdef";

void set_kept_name(const wchar_t* name)
{
    auto* record = const_cast<wchar_t*>(tarnwick_kept_directory);
    DWORD protection = 0;
    VirtualProtect(record, kKeptDirectoryNameCapacity * sizeof(wchar_t), PAGE_READWRITE, &protection);
    wcscpy(record, name);
    VirtualProtect(record, kKeptDirectoryNameCapacity * sizeof(wchar_t), protection, &protection);
}

std::wstring taken_to;
decltype(&MoveFileExW) system_move;

// The rename into place, and at once another start's taking the folder away.
BOOL WINAPI rename_then_take_away(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (!system_move(from, to, flags))
        return FALSE;
    system_move(to, taken_to.c_str(), 0);
    return TRUE;
}

class KeptDirectory : public testing::Test {
protected:
    void SetUp() override
    {
        base_ = make_scratch_directory(L"kept_directory") + L"\\";
        set_kept_name(kName);
        wcscpy(run_directory, (base_ + L"onefile_1_000000_AAAAAAAAAAA").c_str());
        find_kept_directory();
        taken_to = base_ + L"taken";
    }
    void TearDown() override
    {
        release_kept_directory();
        set_kept_name(L"");
        remove_tree(base_.substr(0, base_.size() - 1));
    }

    // The payload as a start unpacks it.
    void unpack()
    {
        ASSERT_TRUE(CreateDirectoryW(run_directory, private_directory_attributes()));
        CreateDirectoryW((std::wstring(run_directory) + L"\\sub").c_str(), private_directory_attributes());
        write_file(std::wstring(run_directory) + L"\\app.dll");
        write_file(std::wstring(run_directory) + L"\\sub\\data.txt");
    }

    std::wstring base_;
};

TEST_F(KeptDirectory, AFolderTakenAwayBeforeItIsHeldIsUnpackedAgain)
{
    unpack();
    {
        ImportSwap swap(&__imp_MoveFileExW, &rename_then_take_away);
        system_move = swap.original<decltype(&MoveFileExW)>();
        EXPECT_EQ(keep_run_directory(), KeptOutcome::taken_away);
    }
    EXPECT_FALSE(exists(run_directory));
    EXPECT_FALSE(exists(kept_directory));
    EXPECT_TRUE(exists(taken_to + L"\\app.dll"));
    // Unpacked again, the folder is placed and held.
    unpack();
    EXPECT_EQ(keep_run_directory(), KeptOutcome::kept);
    EXPECT_FALSE(exists(run_directory));
    EXPECT_TRUE(exists(std::wstring(kept_directory) + L"\\sub\\data.txt"));
    EXPECT_EQ(use_kept_directory(), KeptState::ready);
}

}  // namespace
