#include "frame_size_choice.h"

#include <gtest/gtest.h>

namespace tarnwick::pack {
namespace {

TEST(FrameSizeChoiceTest, AboutEightFramesOfWholeMibWithinBounds) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    struct Case {
        std::uint64_t stream_size;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {1, 8 * kMiB},                  // a small stream: the smallest frames (it stays one frame)
        {64 * kMiB, 8 * kMiB},          // eight frames of the smallest size
        {64 * kMiB + 1, 9 * kMiB},      // one byte more: rounded up to a whole MiB
        {52372231, 8 * kMiB},           // the 1,404-file folder's stream
        {105886756, 13 * kMiB},         // the server payload's stream: 8 frames, not 13 of 8 MiB
        {128 * kMiB, 16 * kMiB},
        {128 * kMiB + 1, 16 * kMiB},    // capped: more frames from here on
        {std::uint64_t{1} << 40, 16 * kMiB},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_size_for_stream(c.stream_size), c.expected) << "stream size " << c.stream_size;
    }
}

}  // namespace
}  // namespace tarnwick::pack
