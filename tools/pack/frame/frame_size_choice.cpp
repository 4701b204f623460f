#include "frame_size_choice.h"

#include <algorithm>

#include "frame_set.h"

namespace tarnwick::pack {

std::uint64_t frame_size_for_stream(std::uint64_t stream_size) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const std::uint64_t share = (stream_size + kFramesWanted - 1) / kFramesWanted;
    const std::uint64_t whole_mib = (share + kMiB - 1) / kMiB * kMiB;
    return std::clamp(whole_mib, kDefaultFrameSize, kLargestChosenFrame);
}

}  // namespace tarnwick::pack
