// Extraction's internals that a whole run cannot reach directly: the target
// path and its length limit, and the directory making behind it.
#include "base/run_state.h"
#include "payload/directory_creation.h"
#include "payload/directory_creation_test_hooks.h"
#include "payload/target_path.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// The launcher joins entries to its process-wide run directory buffer, and
// extraction keeps that pointer; the tests use the same buffer.
class TargetPath : public testing::Test {
protected:
    void SetUp() override { module_path[0] = run_directory[0] = L'\0'; }
    void TearDown() override { module_path[0] = run_directory[0] = L'\0'; }
};

TEST_F(TargetPath, JoinsRunDirectoryAndEntryAndKeepsTheFirstAsModulePath)
{
    wcscpy(run_directory, L"C:\\T\\onefile_1");
    build_target_path(run_directory, L"app.dll");
    EXPECT_STREQ(target_path, L"C:\\T\\onefile_1\\app.dll");
    EXPECT_STREQ(module_path, L"C:\\T\\onefile_1\\app.dll");

    build_target_path(run_directory, L"sub\\lib.dll");
    EXPECT_STREQ(target_path, L"C:\\T\\onefile_1\\sub\\lib.dll");
    EXPECT_STREQ(module_path, L"C:\\T\\onefile_1\\app.dll");
}

TEST_F(TargetPath, LengthLimit)
{
    const std::wstring directory = L"C:\\" + std::wstring(3000, L'r');
    wcscpy(run_directory, directory.c_str());
    // run directory, "\", entry: 4,095 units fit with the terminator.
    const std::wstring entry(4095 - directory.size() - 1, L'e');
    build_target_path(run_directory, entry.c_str());
    EXPECT_EQ(wcslen(target_path), 4095u);
    EXPECT_EQ(std::wstring(target_path), directory + L"\\" + entry);

    const std::wstring one_more = entry + L"e";
    EXPECT_EXIT(
        {
            build_target_path(run_directory, one_more.c_str());
            _exit(0);
        },
        testing::ExitedWithCode(3), "^$");
}

TEST(Extraction, TargetPathOfMaximalLengthReachesTheDisk)
{
    // Under a drive whose own path is short where the system maps drives to
    // another file system with its own path limit (Z:\tmp), else in the
    // temporary directory.
    const std::wstring root = make_scratch_directory(L"long", is_directory(L"Z:\\tmp") ? L"Z:\\tmp\\" : nullptr);
    // Components of 200 units (within every file system's limit on one name)
    // up to a target path of exactly 4,095 units.
    std::wstring entry;
    while (root.size() + 1 + entry.size() + 201 < 4095)
        entry += std::wstring(200, L'd') + L"\\";
    entry += std::wstring(4095 - root.size() - 1 - entry.size(), L'f');
    module_path[0] = L'\0';
    wcscpy(run_directory, root.c_str());
    build_target_path(run_directory, entry.c_str());
    ASSERT_EQ(wcslen(target_path), 4095u);

    ensure_parent_directory(target_path);
    HANDLE file = CreateFileW(target_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    const bool parent_made = is_directory(std::wstring(target_path).substr(0, std::wstring(target_path).rfind(L'\\')));
    remove_tree(root);
    run_directory[0] = L'\0';
    EXPECT_TRUE(parent_made) << "the directories of a 4,095-unit path were not made";
    // Wine maps the path onto a host file system whose own limit, with the
    // mapping's overhead, falls just short of 4,095 units.
    if (file == INVALID_HANDLE_VALUE && GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        GTEST_SKIP() << "Wine cannot open a file at a 4,095-unit path, error " << error;
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << "a 4,095-unit target path cannot be opened, error " << error;
}

TEST(Extraction, MakeDirectoryCached)
{
    const std::wstring root = make_scratch_directory(L"mkdir");
    const std::wstring fresh = root + L"\\fresh";
    const std::wstring deep = root + L"\\missing\\deeper";
    EXPECT_TRUE(make_directory_cached(root.c_str()));
    EXPECT_TRUE(make_directory_cached(fresh.c_str()));
    EXPECT_TRUE(is_directory(fresh));
    EXPECT_FALSE(make_directory_cached(deep.c_str()));
    EXPECT_FALSE(exists(deep));
    EXPECT_TRUE(make_directory_cached(L"Q:")) << "a drive designator always exists";

    // Ensure makes the missing levels from the top down.
    ensure_parent_directory((deep + L"\\file").c_str());
    EXPECT_TRUE(is_directory(deep));
    remove_tree(root);
}

}  // namespace
