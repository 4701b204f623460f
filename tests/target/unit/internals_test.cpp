// Internals that a whole run cannot reach directly: the target path limit,
// the directory making behind extraction, the console control handler and
// the clean-up, and the quoting of the child's command line.
#include "launcher/child_launch.h"
#include "launcher/clean_up.h"
#include "launcher/run_state.h"
#include "payload/extraction.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

extern "C" decltype(&GetFileAttributesW) __imp_GetFileAttributesW;

namespace {

// --- target path -------------------------------------------------------------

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

// --- console control events and clean-up -------------------------------------------

// The clean-up tests whether the run directory is still there between its
// attempts, and nowhere else: counting those tests counts the attempts.
UINT existence_tests;
decltype(&GetFileAttributesW) system_attributes;

DWORD WINAPI counting_attributes(LPCWSTR path)
{
    ++existence_tests;
    EXPECT_EQ(wcsncmp(path, L"\\\\?\\", 4), 0) << "tested in the extended-length form";
    EXPECT_STREQ(path + 4, run_directory);
    return system_attributes(path);
}

// Counts the existence tests of one clean-up.
void counted_clean_up()
{
    existence_tests = 0;
    ImportSwap swap(&__imp_GetFileAttributesW, &counting_attributes);
    system_attributes = swap.original<decltype(&GetFileAttributesW)>();
    clean_up_run();
}

class CleanUp : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = make_scratch_directory(L"cleanup");
        tree_ = root_ + L"\\onefile_1_000001_AAAAAAAAAAA";
        CreateDirectoryW(tree_.c_str(), nullptr);
        CreateDirectoryW((tree_ + L"\\sub").c_str(), nullptr);
        write_file(tree_ + L"\\app.dll");
        write_file(tree_ + L"\\sub\\lib.pyd");
        wcscpy(run_directory, tree_.c_str());
        run_directory_flag.store(true);
        existence_tests = 0;
    }
    void TearDown() override
    {
        run_directory_flag.store(false);
        run_directory[0] = L'\0';
        remove_tree(root_);
    }

    std::wstring root_;
    std::wstring tree_;
};

class ConsoleEvent : public CleanUp, public testing::WithParamInterface<std::pair<DWORD, bool>> {};

TEST_P(ConsoleEvent, RunsCleanUpForItsEventsOnlyAndNeverClaimsOne)
{
    const DWORD code = GetParam().first;
    const bool cleans_up = GetParam().second;
    EXPECT_FALSE(console_event_handler(code));
    EXPECT_EQ(exists(tree_), !cleans_up);
}

INSTANTIATE_TEST_SUITE_P(Codes, ConsoleEvent,
                         testing::Values(std::make_pair(0u, true), std::make_pair(1u, true), std::make_pair(2u, true),
                                         std::make_pair(5u, true), std::make_pair(6u, true),
                                         std::make_pair(3u, false), std::make_pair(4u, false),
                                         std::make_pair(7u, false), std::make_pair(0xFFFFFFFFu, false)));

TEST_F(CleanUp, DeletesNothingBeforeTheFlagIsSet)
{
    run_directory_flag.store(false);
    counted_clean_up();
    EXPECT_EQ(existence_tests, 0u);
    EXPECT_TRUE(exists(tree_ + L"\\sub\\lib.pyd"));
}

TEST_F(CleanUp, DeletesTheWholeTreeWhenTheFlagIsSet)
{
    clean_up_run();
    EXPECT_FALSE(exists(tree_));
    EXPECT_TRUE(is_directory(root_)) << "only the run directory goes";
    // A second clean-up finds nothing left and does no harm.
    clean_up_run();
    EXPECT_TRUE(is_directory(root_));
}

// One attempt at once, then up to 20 more, each after a test that finds
// the directory still there and a pause.
TEST_F(CleanUp, AttemptsAndExistenceTests)
{
    const std::wstring file = root_ + L"\\plain_file";
    write_file(file);
    const std::wstring held = tree_ + L"\\sub\\held.dat";
    write_file(held);
    // Held open without delete sharing, as another process might: the
    // directory survives every attempt.
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct {
        std::wstring path;
        UINT tests;
        bool stays;
    } const cases[] = {
        {file, 1, true},                    // not a directory: left alone, done after one test
        {root_ + L"\\missing", 1, false},  // already gone
        {tree_, 20, true},                  // survives: 21 attempts, 20 tests
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "run directory " << c.path);
        wcscpy(run_directory, c.path.c_str());
        counted_clean_up();
        EXPECT_EQ(existence_tests, c.tests);
        EXPECT_EQ(exists(c.path), c.stays);
    }
    EXPECT_TRUE(exists(held));
    EXPECT_FALSE(exists(tree_ + L"\\app.dll")) << "what could go went";
    CloseHandle(holder);
}

TEST_F(CleanUp, ChildThatHasEndedIsTakenAndNotTerminated)
{
    // A process that has already ended with code 7: the wait returns at once.
    wchar_t command[] = L"cmd.exe /c exit 7";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        GTEST_SKIP() << "cmd.exe cannot be started here";
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    child_process.store(process.hProcess);

    clean_up_run();

    EXPECT_EQ(child_process.load(), nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code)) << "the clean-up must not close the handle";
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(exists(tree_));
    CloseHandle(process.hProcess);
}

// --- child command line ---------------------------------------------------------------

std::wstring appended(const wchar_t* argument)
{
    reset_child_command_line();
    append_argument(argument);
    return child_command_line_text();
}

TEST(ChildCommandLine, AppendingOneArgument)
{
    struct {
        const wchar_t* argument;
        const wchar_t* expected;
    } const cases[] = {
        {L"abc", L"abc"},
        {L"a\\b\\", L"a\\b\\"},
        {L"two words", L"\"two words\""},
        {L"C:\\dir name\\", L"\"C:\\dir name\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"", L""},
        {L"tab\there", L"\"tab\there\""},
        {L"\n", L"\"\n\""},
        {L"\v", L"\"\v\""},
        {L"\"", L"\"\\\"\""},
        {L"a b\\\\", L"\"a b\\\\\\\\\""},
        {L"a\\\\b c", L"\"a\\\\b c\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "argument [" << c.argument << "]");
        EXPECT_EQ(appended(c.argument), c.expected);
    }
}

TEST(ChildCommandLine, SplittingGivesTheArgumentsBack)
{
    const wchar_t* arguments[] = {
        L"C:\\T\\tarnwick.exe", L"abc", L"two words", L"C:\\dir name\\", L"say \"hi\"", L"a\\\"b",
        L"\\\\srv\\share\\", L"\"", L"\"\"", L"\\", L"\\\\\"", L"tab\tline\nvt\v", L"a\\\\\\b c", L"x y \\\"z\\\"",
        L"-k=v", L"end\\",
    };
    // The launcher separates arguments with one blank.
    std::wstring line;
    for (size_t i = 0; i < ARRAYSIZE(arguments); ++i) {
        line += (i > 0 ? L" " : L"") + appended(arguments[i]);
    }
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, static_cast<int>(ARRAYSIZE(arguments))) << line;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "argument " << i);
        EXPECT_STREQ(split[i], arguments[i]);
    }
    LocalFree(split);
}

TEST(ChildCommandLine, CapacityOf32767Units)
{
    struct {
        std::wstring argument;
        bool fits;
    } const cases[] = {
        {std::wstring(32767, L'a'), true},
        {std::wstring(32768, L'a'), false},
        {L"a b" + std::wstring(32762, L'c'), true},   // 32,765 characters and two quotes
        {L"a b" + std::wstring(32763, L'c'), false},
        {L"a b" + std::wstring(32761, L'c') + L"\\", false},  // the final backslash is doubled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "argument of " << c.argument.size() << " units");
        if (c.fits) {
            EXPECT_EQ(appended(c.argument.c_str()).size(), 32767u);
        } else {
            EXPECT_EXIT(
                {
                    appended(c.argument.c_str());
                    _exit(0);
                },
                testing::ExitedWithCode(3), "^$");
        }
    }
}

}  // namespace
