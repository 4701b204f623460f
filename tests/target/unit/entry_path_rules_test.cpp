// The launcher's entry path rules against the packer's table of cases.
#include "payload/entry_path_rules.h"

#include "entry_path_cases.h"

#include <gtest/gtest.h>

#include <string>

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide strings");

std::wstring wide(const std::u16string& path)
{
    return std::wstring(path.begin(), path.end());
}

TEST(EntryPathRules, AgreeWithThePackersTable)
{
    for (const EntryPathCase& entry : entry_path_cases()) {
        std::string shown;
        for (char16_t unit : entry.path.substr(0, 64))
            shown += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
        EXPECT_EQ(entry_path_acceptable(wide(entry.path).c_str()), entry.accepted)
            << "path \"" << shown << "\" (" << entry.path.size() << " units)";
    }
}

TEST(EntryPathRules, ReadsNoFurtherThanOneUnitPastTheLimit)
{
    // No terminator anywhere: the rules stop at the unit after the limit.
    std::wstring unterminated(kMaxEntryPathUnits + 1, L'x');
    EXPECT_FALSE(entry_path_acceptable(unterminated.data()));
    EXPECT_FALSE(entry_path_acceptable(nullptr));
}

}  // namespace
