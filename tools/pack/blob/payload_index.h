#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "source_file.h"

namespace tarnwick::pack {

// The index that lets a reader unpack the frames of a multi-frame blob in
// any order: every entry's path, size and the offset of its content in the
// entry stream. It travels in a skippable frame:
//
//   magic 0x184D2A5A, frame size (4 bytes each)
//   "VYXI", entry count (4), stream size (8), path units (4), padding bytes (4)
//   per entry: content offset (8), size (8), first path unit (4), path units (4)
//   the paths' UTF-16LE units, back to back, without terminators
//   zero padding (so that the blob's frames end on a multiple of 8)
//   the low 32 bits of XXH64 of everything from "VYXI" up to here (4)
//
// All integers little-endian.
struct IndexEntry {
    std::u16string path;
    std::uint64_t size = 0;
    std::uint64_t content_offset = 0;
};

struct PayloadIndex {
    std::uint64_t stream_size = 0;
    std::vector<IndexEntry> entries;
};

inline constexpr std::string_view kIndexSignature = "VYXI";

// The index of the entry stream that write_entry_stream makes of files.
PayloadIndex index_of_files(const std::vector<SourceFile>& files);

// The whole skippable frame, with padding zero bytes before the checksum.
std::string encode_index_frame(const PayloadIndex& index, std::size_t padding);

// Reads and checks the index frame at the start of frames: its checksum, its
// structure, and that its entries lie back to back as an entry stream of
// stream_size bytes lays them out. Throws a PackError naming file.
PayloadIndex decode_index_frame(std::string_view frames, const std::filesystem::path& file, std::size_t* frame_size);

}  // namespace tarnwick::pack
