/*
 * Runs entry_path_problem over the shared table of paths; an accepted path is one for which it
 * returns nullopt.
 */
#include "name_rules.h"

#include "entry_path_cases.h"

#include <gtest/gtest.h>

namespace tarnwick::pack {
namespace {

TEST(NameRulesTest, EntryPathTable) {
    for (const auto& entry : entry_path_cases()) {
        EXPECT_EQ(entry_path_problem(entry.path) == std::nullopt, entry.accepted)
            << std::string(entry.path.begin(), entry.path.end());
    }
}

}  // namespace
}  // namespace tarnwick::pack
