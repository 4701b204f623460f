#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::pack {

// One frame of the blob as the seek table describes it: its compressed
// size, the size of its content (0 for a skippable frame) and the low 32
// bits of the XXH64 of that content.
struct SeekTableEntry {
    std::uint32_t compressed_size = 0;
    std::uint32_t decompressed_size = 0;
    std::uint32_t checksum = 0;
};

// The seek table as a skippable frame of the seekable format, with
// Checksum_Flag set.
std::string encode_seek_table(const std::vector<SeekTableEntry>& entries);

// The seek table frame that ends region (its last bytes are the seekable
// magic), with the size of that frame. Throws a PackError naming file when
// it is missing or malformed.
struct SeekTable {
    std::vector<SeekTableEntry> entries;
    std::size_t frame_size = 0;
};
SeekTable decode_seek_table(std::string_view region, const std::filesystem::path& file);

}  // namespace tarnwick::pack
