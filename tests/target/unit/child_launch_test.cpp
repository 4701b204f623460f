// The child's command line: the quoting of one argument, splitting it back
// with the system's own rules, and its capacity.
#include "launcher/child_launch.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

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
