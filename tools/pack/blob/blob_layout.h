#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::pack {

// A blob is: magic, its frames, zero padding to a multiple of 8, and an
// 8-byte little-endian trailer holding the number of bytes before it.
//
// Single-frame layout: one zstd frame holding the whole entry stream.
// Multi-frame layout, for parallel unpacking: the index frame (skippable),
// the entry stream cut into independent zstd frames (each with its content
// size and checksum), then the seek table frame (skippable, in the seekable
// format, covering the index frame and every data frame). The index frame is
// sized so that no padding follows the seek table: the trailer's value is
// where the seek table ends. A reader that goes front to back skips the
// skippable frames and decodes the data frames one after another.
inline constexpr std::string_view kBlobMagic = "VYX";
inline constexpr std::string_view kZstdFrameMagic = "\x28\xB5\x2F\xFD";
inline constexpr std::uint64_t kTrailerSize = 8;

inline constexpr std::uint32_t kIndexFrameMagic = 0x184D2A5A;
inline constexpr std::uint32_t kSeekTableFrameMagic = 0x184D2A5E;
inline constexpr std::uint32_t kSeekableMagic = 0x8F92EAB1;
inline constexpr std::size_t kSkippableHeaderSize = 8;

inline std::uint64_t blob_padding(std::uint64_t magic_and_frame_size) {
    return (8 - magic_and_frame_size % 8) % 8;
}

inline std::uint32_t read_le32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

inline std::uint64_t read_le64(std::string_view bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

inline void append_le(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace tarnwick::pack
