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
        {15628698, 24},                 // the update payload's stream
        {std::uint64_t{1} << 25, 25},
        {(std::uint64_t{1} << 25) + 1, 25},  // capped: memory and speed over the last half percent
        {105886756, 25},                // the server payload's stream
        {std::uint64_t{1} << 40, 25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_window_log(c.stream_size), c.expected) << "stream size " << c.stream_size;
    }
}

}  // namespace
}  // namespace tarnwick::pack
