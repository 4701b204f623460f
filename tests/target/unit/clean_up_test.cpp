// The console control handler and the clean-up: which events clean up,
// the flag that allows the removal, the attempts and their existence tests,
// and a child that has already ended.
#include "base/run_state.h"
#include "launcher/console_events.h"
#include "launcher/start_command.h"
#include "run_directory/clean_up.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>

extern "C" decltype(&GetFileAttributesW) __imp_GetFileAttributesW;
extern "C" decltype(&TerminateProcess) __imp_TerminateProcess;

namespace {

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

// The handler ends the process itself: recorded here instead.
UINT self_terminations;
UINT self_termination_code;
decltype(&TerminateProcess) system_terminate;

BOOL WINAPI recording_terminate(HANDLE process, UINT code)
{
    if (GetProcessId(process) != GetCurrentProcessId())
        return system_terminate(process, code);
    ++self_terminations;
    self_termination_code = code;
    return TRUE;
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
        run_directory_made.store(true);
        existence_tests = 0;
    }
    void TearDown() override
    {
        run_directory_flag.store(false);
        run_directory_made.store(false);
        run_directory[0] = L'\0';
        remove_tree(root_);
    }

    std::wstring root_;
    std::wstring tree_;
};

class ConsoleEvent : public CleanUp, public testing::WithParamInterface<std::pair<DWORD, bool>> {};

TEST_P(ConsoleEvent, RunsCleanUpForItsEventsOnlyThenEndsTheProcessAndNeverClaimsOne)
{
    const DWORD code = GetParam().first;
    const bool cleans_up = GetParam().second;
    self_terminations = 0;
    self_termination_code = 0;
    ImportSwap swap(&__imp_TerminateProcess, &recording_terminate);
    system_terminate = swap.original<decltype(&TerminateProcess)>();
    EXPECT_FALSE(console_event_handler(code));
    EXPECT_EQ(exists(tree_), !cleans_up);
    // After its clean-up, with the code of the system's default handling;
    // any other event goes on to the next handler.
    EXPECT_EQ(self_terminations, cleans_up ? 1u : 0u);
    if (cleans_up) {
        EXPECT_EQ(self_termination_code, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, ConsoleEvent,
                         testing::Values(std::make_pair(0u, true), std::make_pair(1u, true), std::make_pair(2u, true),
                                         std::make_pair(5u, true), std::make_pair(6u, true),
                                         std::make_pair(3u, false), std::make_pair(4u, false),
                                         std::make_pair(7u, false), std::make_pair(0xFFFFFFFFu, false)));

void set_start_options(uint32_t options)
{
    auto* record = const_cast<uint32_t*>(&tarnwick_start_options);
    DWORD protection = 0;
    VirtualProtect(record, sizeof *record, PAGE_READWRITE, &protection);
    *record = options;
    VirtualProtect(record, sizeof *record, protection, &protection);
}

// Ctrl+C and Ctrl+Break left to the application by the packer: claimed, with
// nothing cleaned up or ended, once the application runs; before it runs,
// and for the other events always, the run ends as without the option.
TEST_F(CleanUp, EventsLeftToARunningApplicationAreClaimedWithoutCleanUp)
{
    struct {
        uint32_t options;
        bool running;
        DWORD event;
        bool left;
    } const cases[] = {
        {kConsoleEventsToApplication, true, CTRL_C_EVENT, true},
        {kConsoleEventsToApplication, true, CTRL_BREAK_EVENT, true},
        {kConsoleEventsToApplication, true, CTRL_CLOSE_EVENT, false},
        {kConsoleEventsToApplication, true, CTRL_LOGOFF_EVENT, false},
        {kConsoleEventsToApplication, true, CTRL_SHUTDOWN_EVENT, false},
        {kConsoleEventsToApplication, false, CTRL_C_EVENT, false},
        {0, true, CTRL_C_EVENT, false},
        {0, true, CTRL_BREAK_EVENT, false},
    };
    ImportSwap swap(&__imp_TerminateProcess, &recording_terminate);
    system_terminate = swap.original<decltype(&TerminateProcess)>();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "options " << c.options << ", running " << c.running << ", event "
                                        << c.event);
        SetUp();
        set_start_options(c.options);
        application_running.store(c.running);
        enter_stage(c.running ? RunStage::running : RunStage::unpacking);
        self_terminations = 0;
        EXPECT_EQ(console_event_handler(c.event), c.left ? TRUE : FALSE);
        EXPECT_EQ(exists(tree_), c.left);
        EXPECT_EQ(self_terminations, c.left ? 0u : 1u);
        TearDown();
    }
    set_start_options(0);
    application_running.store(false);
    enter_stage(RunStage::preparing);
}

TEST_F(CleanUp, DeletesNothingBeforeTheFlagIsSet)
{
    run_directory_flag.store(false);
    counted_clean_up();
    EXPECT_EQ(existence_tests, 0u);
    EXPECT_TRUE(exists(tree_ + L"\\sub\\lib.pyd"));
}

TEST_F(CleanUp, LeavesADirectoryThisProcessDidNotMake)
{
    // There before the run could make it: planted under the run's name.
    run_directory_made.store(false);
    counted_clean_up();
    EXPECT_EQ(existence_tests, 0u);
    EXPECT_TRUE(exists(tree_ + L"\\sub\\lib.pyd"));
}

// The handler's clean-up for Ctrl+C, without the process's end that
// follows it in the handler.
DWORD WINAPI ctrl_c_on_this_thread(void*)
{
    end_run_for_event();
    return 0;
}

// A failure on the main thread while a console event is being handled, on
// one processor: the handler waits for unpacking to stop, the failure says
// it has, and both clean-ups end with the tree gone. The failure's clean-up
// runs once in a process, so this one test covers it.
TEST_F(CleanUp, AfterAFailureOnlyOnceTheFlagIsSetAndBesideAConsoleEvent)
{
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process_mask & (~process_mask + 1)));

    run_directory_flag.store(false);
    clean_up_after_failure();
    EXPECT_TRUE(exists(tree_ + L"\\sub\\lib.pyd")) << "nothing before the flag";

    run_directory_flag.store(true);
    unpacking.store(true);
    HANDLE handler = CreateThread(nullptr, 0, ctrl_c_on_this_thread, nullptr, 0, nullptr);
    ASSERT_NE(handler, nullptr);
    while (!console_event_seen.load())
        Sleep(1);
    clean_up_after_failure();
    EXPECT_FALSE(unpacking.load());
    EXPECT_FALSE(exists(tree_));
    EXPECT_EQ(WaitForSingleObject(handler, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(handler);
    EXPECT_FALSE(exists(tree_));
    EXPECT_TRUE(is_directory(root_));

    console_event_seen.store(false);
    SetProcessAffinityMask(GetCurrentProcess(), process_mask);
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

DWORD WINAPI resume_later(void* thread)
{
    Sleep(300);
    ResumeThread(static_cast<HANDLE>(thread));
    return 0;
}

TEST_F(CleanUp, ChildThatEndsByItselfWithinItsGraceIsNotTerminated)
{
    // A child that is still running when the clean-up begins and ends with
    // code 7 a moment later: the clean-up waits for it rather than ending it
    // (which would give code 0).
    wchar_t command[] = L"cmd.exe /c exit 7";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                               &process))
        << "cmd.exe cannot be started, error " << GetLastError();
    child_process.store(process.hProcess);
    HANDLE resumer = CreateThread(nullptr, 0, resume_later, process.hThread, 0, nullptr);
    ASSERT_NE(resumer, nullptr);

    clean_up_run();

    WaitForSingleObject(resumer, INFINITE);
    CloseHandle(resumer);
    CloseHandle(process.hThread);
    EXPECT_EQ(child_process.load(), nullptr);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_OBJECT_0) << "the clean-up returned before the child ended";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code)) << "the clean-up must not close the handle";
    EXPECT_EQ(code, 7u) << "the child was ended rather than left to end by itself";
    EXPECT_FALSE(exists(tree_));
    CloseHandle(process.hProcess);
}

}  // namespace
