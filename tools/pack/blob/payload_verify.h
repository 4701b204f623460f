#pragma once

#include <cstdint>
#include <filesystem>

#include "payload_view.h"

namespace tarnwick::pack {

// What 'verify' found in a sound payload.
struct VerifiedPayload {
    std::uint64_t entries = 0;
    std::uint64_t content_bytes = 0;
    std::uint64_t stream_bytes = 0;  // decoded: the whole entry stream
    std::uint64_t blob_size = 0;     // magic, frames, padding and trailer
    std::uint64_t data_frames = 0;   // 0 in the single-frame layout
};

// Checks everything a launcher will meet in the payload, without running
// anything: the frame header (window, no dictionary) or the multi-frame
// layout, the padding and the length trailer, every frame decoded with its
// checksum, every entry path (EntryPathCheck), the index against the
// stream, at least one entry and nothing after the terminator. Throws a PackError naming file.
VerifiedPayload verify_payload(const PayloadView& payload, const std::filesystem::path& file);

}  // namespace tarnwick::pack
