#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::pack {

// A blob is: magic, one zstd frame, zero padding to a multiple of 8, and an
// 8-byte little-endian trailer holding the number of bytes before it.
inline constexpr std::string_view kBlobMagic = "VYX";
inline constexpr std::string_view kZstdFrameMagic = "\x28\xB5\x2F\xFD";
inline constexpr std::uint64_t kTrailerSize = 8;

inline std::uint64_t blob_padding(std::uint64_t magic_and_frame_size) {
    return (8 - magic_and_frame_size % 8) % 8;
}

}  // namespace tarnwick::pack
