// The launcher's own command-line splitting against the system's
// CommandLineToArgvW, loaded from SHELL32 here: both must give the same
// arguments for every line.
#include "launcher/command_line_split.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

std::vector<std::wstring> split_by_system(const std::wstring& line)
{
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    if (split == nullptr)
        return {L"<no vector>"};
    std::vector<std::wstring> arguments(split, split + count);
    LocalFree(split);
    return arguments;
}

std::vector<std::wstring> split_by_launcher(const std::wstring& line)
{
    // Room for the module file name that the empty line gives.
    std::vector<wchar_t> text(2 * (line.size() + 1) + MAX_PATH);
    std::vector<wchar_t*> arguments(line.size() / 2 + 1);
    int count = split_command_line(line.c_str(), arguments.data(), arguments.size(), text.data(), text.size());
    return std::vector<std::wstring>(arguments.begin(), arguments.begin() + count);
}

std::wstring shown(const std::vector<std::wstring>& arguments)
{
    std::wstring text;
    for (const std::wstring& argument : arguments)
        text += L"[" + argument + L"]";
    return text;
}

TEST(CommandLineSplit, SameArgumentsAsTheSystem)
{
    const wchar_t* const lines[] = {
        // the program name: up to a blank or tab, or quoted up to the next quote
        L"prog", L"prog a b", L"prog\ta\tb", L"\"C:\\Program Files\\x.exe\" a", L"\"C:\\a b\\x.exe\"tail a",
        L"\"unclosed name", L"\"\" a", L"C:\\dir\\\"x\".exe a", L"pro\"g a\" b", L"C:\\dir\\ a",
        L" leading blank", L"\tleading tab", L"prog\\\" a",
        // blanks and tabs between arguments, at the end
        L"prog  a   b ", L"prog a\t \tb\t", L"prog ", L"prog \t", L"prog a\n b\v c",
        // quotes
        L"prog \"a b\"", L"prog a\"b c\"d", L"prog \"a\"\"b\"", L"prog \"a\"\"b c\"", L"prog \"\"\"",
        L"prog \"\"\"\"", L"prog \"\"\"\"\"", L"prog \"\"\"\"\"\" x", L"prog a\"\"b", L"prog a\"\"\"b",
        L"prog \"a b", L"prog \"", L"prog a\"", L"prog \"a\"b\"c d\"",
        // empty arguments
        L"prog \"\"", L"prog \"\" \"\"", L"prog a \"\" b", L"prog \"\"\t\"\"",
        // backslashes before quotes: 2n give n and a delimiter, 2n+1 give n and a quote
        L"prog \\\"a", L"prog \\\\\"a b\"", L"prog \\\\\\\"a", L"prog \\\\\\\\\"a b\"", L"prog a\\\\\\b",
        L"prog \"a\\\\\" b", L"prog \"a\\\" b\"", L"prog \\", L"prog \\\\", L"prog a\\ b\\\\ c",
        L"prog \"C:\\dir name\\\\\"", L"prog \\\\server\\share\\", L"prog \"\\\"\\\"\"", L"prog \\\"\"\"",
        L"prog \"\\\\\"\"", L"prog \\\\\"\"\"x",
        // what the launcher itself writes for its child
        L"C:\\T\\tarnwick.exe \"two words\" \"say \\\"hi\\\"\" \"a\\\\\\\"b\" \"tab\there\" \"end\\\\\"",
    };
    for (const wchar_t* line : lines) {
        SCOPED_TRACE(testing::Message() << "command line [" << line << "]");
        std::vector<std::wstring> expected = split_by_system(line);
        EXPECT_EQ(shown(split_by_launcher(line)), shown(expected));
    }
}

TEST(CommandLineSplit, EmptyLineGivesTheModuleFileName)
{
    EXPECT_EQ(shown(split_by_launcher(L"")), shown(split_by_system(L"")));
}

TEST(CommandLineSplit, LongestCommandLineFitsTheDocumentedBuffers)
{
    // 32,767 units, as many arguments as fit, and one long one.
    std::wstring many = L"p";
    while (many.size() + 2 <= 32767)
        many += L" a";
    std::wstring long_one = L"p \"" + std::wstring(32762, L'\\') + L"\"";
    for (const std::wstring& line : {many, long_one}) {
        SCOPED_TRACE(testing::Message() << "line of " << line.size() << " units");
        EXPECT_EQ(split_by_launcher(line), split_by_system(line));
    }
}

TEST(CommandLineSplit, TooSmallBuffersAreAnAbnormalEnd)
{
    wchar_t text[8];
    wchar_t* arguments[2];
    EXPECT_EXIT(
        {
            split_command_line(L"prog a b", arguments, 2, text, 8);
            _exit(0);
        },
        testing::ExitedWithCode(3), "^$");
    EXPECT_EXIT(
        {
            split_command_line(L"prog abcdefgh", arguments, 2, text, 8);
            _exit(0);
        },
        testing::ExitedWithCode(3), "^$");
}

}  // namespace
