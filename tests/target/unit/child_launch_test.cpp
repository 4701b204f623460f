// The child's command line: the quoting of one argument, splitting it back
// with the system's own rules, and its capacity; the child's start, again
// when Wine lost the new process before any of its code ran.
#include "base/messages.h"
#include "launcher/child_launch.h"
#include "launcher/child_launch_test_hooks.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

// The import slots that calls to these two functions go through. ImportSwap puts a function of
// this test there, so launch_child runs unchanged but meets the failures chosen here.
extern "C" decltype(&CreateProcessW) __imp_CreateProcessW;
extern "C" decltype(&AssignProcessToJobObject) __imp_AssignProcessToJobObject;

namespace {

// The command line is shared state that append_argument adds to, so it is reset first; otherwise
// the previous case's text would stay in front.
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
    // CommandLineToArgvW reads the first argument by simpler rules, in which a backslash does not
    // escape a quote, so a plain program path stands there and the hard cases come after it.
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
    // Must stop the test on a mismatch, as the loop below uses this count to index both arrays.
    ASSERT_EQ(count, static_cast<int>(ARRAYSIZE(arguments))) << line;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "argument " << i);
        EXPECT_STREQ(split[i], arguments[i]);
    }
    // The pointers and the strings are one block, freed by a single call.
    LocalFree(split);
}

TEST(ChildCommandLine, CapacityOf32767Units)
{
    // The limit counts the text after quoting. In the last row 32,765 characters gain two quotes
    // and one doubled backslash, which makes 32,768, one too many.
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
            // Too long an argument ends the process, so it is tried in a child process. Exit code
            // 0 would mean that append_argument returned; nothing may be printed to stderr.
            EXPECT_EXIT(
                {
                    appended(c.argument.c_str());
                    _exit(0);
                },
                testing::ExitedWithCode(3), "^$");
        }
    }
}

// CreateProcessW as Wine gives it under load: the first `failures` calls fail
// with `error`; after them, the child is a command that ends with 7 (with
// the launcher's flags, so suspended until it is in its job).
decltype(&CreateProcessW) system_create_process;
int create_calls;
int failures;
DWORD error_to_give;

BOOL WINAPI failing_create_process(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL inherit,
                                   DWORD flags, LPVOID, LPCWSTR, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION process)
{
    // A death test's counter is lost with its child process, so the calls are also written to
    // stderr, where the expected pattern can count them.
    ++create_calls;
    fprintf(stderr, "create call %d\n", create_calls);
    if (create_calls <= failures) {
        SetLastError(error_to_give);
        return FALSE;
    }
    // An array and not a literal, because CreateProcessW may write to the command line it is
    // given.
    wchar_t command[] = L"cmd.exe /c exit 7";
    return system_create_process(nullptr, command, nullptr, nullptr, inherit, flags, nullptr, nullptr, startup, process);
}

void give_failures(int count, DWORD error)
{
    create_calls = 0;
    failures = count;
    error_to_give = error;
}

TEST(ChildStart, StartedAgainWhenWineLostTheNewProcess)
{
    ImportSwap swap(&__imp_CreateProcessW, &failing_create_process);
    // Needed before launch_child, since the third call is passed on to the real function. The
    // death tests below leave it unset, as their 100 failures are never used up.
    system_create_process = swap.original<decltype(&CreateProcessW)>();
    give_failures(2, ERROR_INTERNAL_ERROR);
    // 7 is the exit code of the command, so it shows that the third attempt ran to its end and
    // that its code was handed back.
    EXPECT_EQ(launch_child(), 7u);
    EXPECT_EQ(create_calls, 3);
}

BOOL WINAPI refused_assignment(HANDLE, HANDLE)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

TEST(ChildStart, ChildRunsUnboundWhereNoJobCanHoldIt)
{
    // As in a job that allows no nested job: the child is started all the same.
    ImportSwap create(&__imp_CreateProcessW, &failing_create_process);
    system_create_process = create.original<decltype(&CreateProcessW)>();
    ImportSwap assign(&__imp_AssignProcessToJobObject, &refused_assignment);
    // No failures, so the first call creates the child. It starts suspended, and 7 can come back
    // only if it is resumed although the assignment was refused.
    give_failures(0, 0);
    EXPECT_EQ(launch_child(), 7u);
    EXPECT_EQ(create_calls, 1);
}

TEST(ChildStart, ThirdLossIsReported)
{
    // With 100 failures to give, only the launcher's own limit ends the attempts. The pattern
    // wants the message right after the third line, so a fourth call would break the match.
    EXPECT_EXIT(
        {
            ImportSwap swap(&__imp_CreateProcessW, &failing_create_process);
            give_failures(100, ERROR_INTERNAL_ERROR);
            launch_child();
            _exit(0);
        },
        testing::ExitedWithCode(2),
        "^create call 1\ncreate call 2\ncreate call 3\n" + regex_escaped(kLaunchChildFailed) + " \\(\\[Error 1359\\] ");
}

TEST(ChildStart, OtherFailuresAreReportedAtOnce)
{
    // Access denied is not the error of a lost process, so the message must follow the first call
    // directly, with no second attempt between them.
    EXPECT_EXIT(
        {
            ImportSwap swap(&__imp_CreateProcessW, &failing_create_process);
            give_failures(100, ERROR_ACCESS_DENIED);
            launch_child();
            _exit(0);
        },
        testing::ExitedWithCode(2), "^create call 1\n" + regex_escaped(kLaunchChildFailed) + " \\(\\[Error 5\\] ");
}

}  // namespace
