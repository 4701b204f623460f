// Where the launcher's own command line ends its program name, against the
// system's CommandLineToArgvW, loaded from SHELL32 here: the tail after the
// program name, put after another program's quoted name, splits into the
// same later arguments, and what comes before it is the program name.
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

std::wstring shown(const std::vector<std::wstring>& arguments)
{
    std::wstring text;
    for (const std::wstring& argument : arguments)
        text += L"[" + argument + L"]";
    return text;
}

TEST(CommandLineTail, SameLaterArgumentsAfterAnotherProgramName)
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
    const std::wstring other = L"\"C:\\Program Files\\other.exe\"";
    for (const wchar_t* line : lines) {
        SCOPED_TRACE(testing::Message() << "command line [" << line << "]");
        const wchar_t* tail = command_line_tail(line);
        ASSERT_TRUE(tail >= line && tail <= line + wcslen(line));
        std::vector<std::wstring> own = split_by_system(line);
        std::vector<std::wstring> moved = split_by_system(other + tail);
        ASSERT_FALSE(own.empty());
        own.erase(own.begin());
        moved.erase(moved.begin());
        EXPECT_EQ(shown(moved), shown(own));
        // The program name is all that came before, quotes aside.
        std::wstring name(line, tail);
        if (!name.empty() && name.front() == L'"') {
            name.erase(0, 1);
            if (!name.empty() && name.back() == L'"')
                name.pop_back();
        }
        EXPECT_EQ(name, split_by_system(line).front());
    }
}

TEST(CommandLineTail, EmptyLineHasAnEmptyTail)
{
    const wchar_t line[] = L"";
    EXPECT_EQ(command_line_tail(line), line);
}

}  // namespace
