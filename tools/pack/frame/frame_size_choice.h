#pragma once

#include <cstdint>

namespace tarnwick::pack {

// The frame content of the default multi-frame layout for an entry stream
// of stream_size bytes: about kFramesWanted frames (each keeps the history
// of a long piece; two per processor of a 4-processor machine), in whole
// MiB, never below kDefaultFrameSize nor above kLargestChosenFrame. The
// trade-off is measured in bench/PAYLOAD_SIZE.md.
inline constexpr std::uint64_t kFramesWanted = 8;
// Held in memory twice per packing thread (the piece and its frame) and
// once per unpacking worker: 16 MiB keeps both within their bounds.
inline constexpr std::uint64_t kLargestChosenFrame = std::uint64_t{16} << 20;
std::uint64_t frame_size_for_stream(std::uint64_t stream_size);

}  // namespace tarnwick::pack
