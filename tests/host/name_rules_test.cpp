#include "name_rules.h"

#include <gtest/gtest.h>

namespace tarnwick::pack {
namespace {

TEST(NameRulesTest, AcceptsPathsWindowsCanHold) {
    const std::u16string accepted[] = {
        u"app.dll", u".hidden", u"a b.txt", u"\u00FCn\u00EF.txt", u"\U0001F600.txt",
        u"CONSOLE", u"con_x", u"COM10", u"LPTX.txt", u"nul-device",  // only near reserved names
        u"lib\\Sub\\deep\\file.pyd",
        std::u16string(kMaxEntryPathUnits, u'x'),
    };
    for (const auto& path : accepted) {
        EXPECT_EQ(entry_path_problem(path), std::nullopt) << std::string(path.begin(), path.end());
    }
}

TEST(NameRulesTest, RefusesPathsWindowsCannotHoldOrThatEscape) {
    const std::u16string refused[] = {
        u"", u".", u"..", u"a\\..\\b", u"a\\.\\b",       // empty, dot components
        u"\\abs", u"/abs", u"C:\\x", u"c:x",             // absolute, drive designators
        u"a\\\\b", u"a\\",                               // empty components
        u"CON", u"con.txt", u"Nul.tar.gz", u"AUX .txt", u"prn", u"COM1", u"lpt9.log", u"com\u00B9",
        u"lib\\NUL",
        u"a<b", u"a>b", u"a:b", u"a\"b", u"a/b", u"a|b", u"a?b", u"a*b", u"tab\tname", u"\x1f",
        u"name.", u"name ", u"dir.\\x",                  // trailing dot or blank
        std::u16string(1, char16_t(0xD800)) + u"x",      // unpaired surrogate
        std::u16string(kMaxEntryPathUnits + 1, u'x'),
    };
    for (const auto& path : refused) {
        EXPECT_NE(entry_path_problem(path), std::nullopt) << std::string(path.begin(), path.end());
    }
}

}  // namespace
}  // namespace tarnwick::pack
