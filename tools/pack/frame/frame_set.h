#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_compressor.h"

namespace tarnwick::pack {

// One independent zstd frame of a multi-frame blob.
struct CompressedFrame {
    std::string bytes;
    std::uint32_t content_size = 0;
    std::uint32_t checksum = 0;  // the frame's own content checksum
};

// The smallest and largest frame content: the launcher's decoder takes no
// frame window above 2^27 bytes.
inline constexpr std::uint64_t kMinFrameContent = 1;
inline constexpr std::uint64_t kMaxFrameContent = std::uint64_t{1} << 27;

// The packer's default frame content: 0, the single-frame layout.
inline constexpr std::uint64_t kDefaultFrameSize = 0;

// Told how many frames of how many are done; called on the calling thread.
using FrameProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Cuts stream into consecutive pieces of frame_content bytes (the last one
// shorter) and compresses each as a frame of its own, with its content size
// and checksum, on options.threads threads (0 or 1: the calling thread).
// Each frame is compressed alone and in the same way, so the frames are the
// same for any number of threads.
std::vector<CompressedFrame> compress_frames(std::string_view stream, std::uint64_t frame_content,
                                             const CompressOptions& options, const FrameProgressFn& progress);

}  // namespace tarnwick::pack
