/*
 * Runs order_entries over short lists of paths and compares the result with an order written out
 * in full. Each row's label names the wrong rule that its paths would expose, so a failing case
 * tells what broke.
 */
#include "entry_order.h"

#include <gtest/gtest.h>

namespace tarnwick::pack {
namespace {

struct OrderCase {
    // Printed on a mismatch; it describes the mistake, not the order that is wanted.
    const char* fault;
    std::vector<std::u16string> paths;
    std::u16string module;
    std::vector<std::u16string> expected;
};

class EntryOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(EntryOrderTest, GivesPayloadOrder) {
    const OrderCase& c = GetParam();
    std::vector<SourceFile> files;
    // Only the entry path is filled in, so the order can come from nothing but the paths and the
    // module name.
    for (const auto& path : c.paths) files.push_back({{}, path, {}});
    order_entries(files, c.module);
    std::vector<std::u16string> ordered;
    for (const auto& file : files) ordered.push_back(file.entry_path);
    EXPECT_EQ(ordered, c.expected) << c.fault;
}

// Tests are named by position (case0, case1, ...), so a row put in the middle renames those after
// it. The third row follows the code units: B is 0x42, _ is 0x5F, a is 0x61.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryOrderTest,
    ::testing::Values(
        OrderCase{"module not first", {u"a.txt", u"z.dll", u"b.txt"}, u"z.dll", {u"z.dll", u"a.txt", u"b.txt"}},
        OrderCase{"root files not before subdirectory files",
                  {u"a\\x", u"m.dll", u"zz"}, u"m.dll", {u"m.dll", u"zz", u"a\\x"}},
        OrderCase{"not code unit order (upper case first)",
                  {u"b", u"m.dll", u"_", u"a", u"B"}, u"m.dll", {u"m.dll", u"B", u"_", u"a", u"b"}},
        OrderCase{"directory names compared case-insensitively",
                  {u"a\\x", u"m.dll", u"B\\x"}, u"m.dll", {u"m.dll", u"B\\x", u"a\\x"}},
        // ' ' and '-' sort before '\', so a component-wise sort would differ.
        OrderCase{"subdirectory paths not compared whole",
                  {u"a\\x", u"m.dll", u"a-b\\x", u"a b\\x"}, u"m.dll", {u"m.dll", u"a b\\x", u"a-b\\x", u"a\\x"}},
        // U+1F600 is D83D DE00 in UTF-16 and sorts before U+FF21 there,
        // unlike in code point or UTF-8 order.
        OrderCase{"code point order instead of UTF-16 units",
                  {u"\uFF21", u"m.dll", u"\U0001F600"}, u"m.dll", {u"m.dll", u"\U0001F600", u"\uFF21"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace tarnwick::pack
