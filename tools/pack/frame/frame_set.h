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

// The smallest frame content the packer chooses by default (8 MiB; see
// frame_size_choice.h). Smaller frames unpack faster and take less memory,
// larger ones pack smaller; the trade-off is measured in bench/FRAMES.md and
// bench/PAYLOAD_SIZE.md.
inline constexpr std::uint64_t kDefaultFrameSize = std::uint64_t{8} << 20;

// Gives the whole stream to the sink, in order.
using StreamSource = std::function<void(const ByteSink& sink)>;
// Takes each compressed frame, in stream order, on the calling thread.
using FrameSink = std::function<void(CompressedFrame&& frame)>;

// Cuts the stream that source gives into consecutive pieces of frame_content
// bytes (the last one shorter) and compresses each as a frame of its own,
// with its content size and checksum, on options.threads workers (at least
// one), while the calling thread reads the pieces and passes the finished
// frames on in order. No more than workers + 1 pieces are held at once, so
// memory does not grow with the stream. Each frame is compressed alone and
// in the same way, so the frames are the same for any number of threads.
// Returns the number of frames.
std::uint64_t compress_frames(const StreamSource& source, std::uint64_t frame_content, const CompressOptions& options,
                              const FrameSink& out);

}  // namespace tarnwick::pack
