#include "window_log.h"

#include <gtest/gtest.h>

namespace tarnwick::pack {
namespace {

TEST(WindowLogTest, SmallestWindowThatHoldsTheStreamWithinLimits) {
    struct Case {
        std::uint64_t stream_size;
        int expected;
    };
    const Case cases[] = {
        {0, 10},                        // never below the zstd minimum
        {1, 10},
        {1024, 10},                     // exactly fits
        {1025, 11},                     // one byte over
        {300210, 19},
        {std::uint64_t{1} << 27, 27},
        {(std::uint64_t{1} << 27) + 1, 27},  // capped at the launcher's limit
        {std::uint64_t{1} << 40, 27},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_window_log(c.stream_size), c.expected) << "stream size " << c.stream_size;
    }
}

}  // namespace
}  // namespace tarnwick::pack
