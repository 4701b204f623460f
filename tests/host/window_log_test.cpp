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

TEST(WindowLogTest, SmallestSettingGoesUpToTheLaunchersLimitOnly) {
    struct Case {
        std::uint64_t stream_size;
        int max_log;
        int expected;
    };
    const Case cases[] = {
        {1025, 27, 11},                                 // a small stream keeps its small window
        {105886756, 27, 27},                            // the server payload's stream, whole
        {(std::uint64_t{1} << 26) + 1, 27, 27},
        {std::uint64_t{1} << 26, 27, 26},
        {std::uint64_t{1} << 40, 27, 27},               // never above what the launcher accepts
        {std::uint64_t{1} << 40, 30, kMaxWindowLog},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_window_log(c.stream_size, c.max_log), c.expected)
            << "stream size " << c.stream_size << ", at most " << c.max_log;
    }
}

}  // namespace
}  // namespace tarnwick::pack
