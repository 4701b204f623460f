#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "payload_index.h"

namespace tarnwick::pack {

struct MultiFrameLayout {
    PayloadIndex index;
    std::uint64_t data_frames = 0;
};

// Checks the multi-frame layout of frames (everything between the magic and
// the trailer) without decoding content: the index frame and its checksum,
// the seek table, and that the seek table describes the frames as they lie
// (the index frame first, then every data frame with its compressed size,
// content size, checksum flag and checksum, window and no dictionary),
// ending where the seek table begins, with contents that add up to the
// index's stream size. Decoding the frames checks their contents. Throws a
// PackError naming file.
MultiFrameLayout check_multi_frame_layout(std::string_view frames, const std::filesystem::path& file);

}  // namespace tarnwick::pack
