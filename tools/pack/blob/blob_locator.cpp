/*
 * Finds where a payload blob starts and how many bytes its frames take, either at the very start
 * of a file or inside a section of a PE executable. The section ranges come from the PE headers,
 * and each aligned offset in them is tested for the magic followed by a frame magic. A candidate
 * counts only when zstd can walk its frames to their end, which measures them without
 * decompressing.
 */
#include "blob_locator.h"

#include <zstd.h>

#include <cstdint>
#include <variant>
#include <string>
#include <vector>

#include "blob_layout.h"
#include "pack_error.h"

namespace tarnwick::pack {

namespace {

struct FileRange {
    std::size_t begin;
    std::size_t end;
};

std::uint32_t read_le(std::string_view bytes, std::size_t offset, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The raw data of each section of a PE file; empty if the headers are not
// those of a PE file.
std::vector<FileRange> pe_section_ranges(std::string_view file) {
    std::vector<FileRange> ranges;
    // 0x40 bytes is the DOS header, whose field at 0x3C holds the offset of the PE signature.
    if (file.size() < 0x40 || file.substr(0, 2) != "MZ") return ranges;
    const std::size_t pe_offset = read_le(file, 0x3C, 4);
    const std::size_t coff = pe_offset + 4;
    if (coff + 20 > file.size() || file.substr(pe_offset, 4) != std::string_view("PE\0\0", 4)) return ranges;
    const std::size_t section_count = read_le(file, coff + 2, 2);
    const std::size_t optional_header_size = read_le(file, coff + 16, 2);
    // The section table follows the 20-byte COFF header and the optional header, whose size
    // varies. Each section header takes 40 bytes; a table cut off by the end of the file ends the
    // loop early.
    std::size_t section = coff + 20 + optional_header_size;
    for (std::size_t i = 0; i < section_count && section + 40 <= file.size(); ++i, section += 40) {
        const std::size_t raw_size = read_le(file, section + 16, 4);
        const std::size_t raw_offset = read_le(file, section + 20, 4);
        if (raw_offset >= file.size()) continue;
        // Clamped to the file: with raw offset 1000, raw size 500 and a file of 1200 bytes, the
        // range is 1000 to 1200.
        ranges.push_back({raw_offset, raw_offset + std::min(raw_size, file.size() - raw_offset)});
    }
    return ranges;
}

bool starts_index_frame(std::string_view bytes) {
    return bytes.size() >= 4 && read_le32(bytes, 0) == kIndexFrameMagic;
}

// The size of the blob's frames in bytes: one data frame, or in the
// multi-frame layout everything from the index frame up to the end of the
// seek table frame. An error text when they are not complete.
std::variant<std::size_t, std::string> frames_size(std::string_view bytes) {
    if (!starts_index_frame(bytes)) {
        const size_t size = ZSTD_findFrameCompressedSize(bytes.data(), bytes.size());
        if (ZSTD_isError(size)) return std::string(ZSTD_getErrorName(size));
        return size;
    }
    std::size_t at = 0;
    for (;;) {
        const size_t size = ZSTD_findFrameCompressedSize(bytes.data() + at, bytes.size() - at);
        if (ZSTD_isError(size)) return std::string(ZSTD_getErrorName(size));
        // The seek table is the last frame, so it ends the walk. Without one the loop ends too,
        // because zstd reports an error for the empty rest of the input.
        const bool seek_table = read_le32(bytes, at) == kSeekTableFrameMagic;
        at += size;
        if (seek_table) return at;
    }
}

}  // namespace

LocatedBlob locate_blob(std::string_view file, const std::filesystem::path& path) {
    // With the magic at the start there is nowhere else to look, so broken frames are an error
    // here, while the section search below moves on to the next offset.
    if (file.substr(0, kBlobMagic.size()) == kBlobMagic) {
        const std::string_view after_magic = file.substr(kBlobMagic.size());
        const auto size = frames_size(after_magic);
        if (const auto* error = std::get_if<std::string>(&size)) {
            throw PackError("no complete zstd frame after the magic (" + *error + ")", path);
        }
        return {0, std::get<std::size_t>(size), starts_index_frame(after_magic), false};
    }

    const std::vector<FileRange> sections = pe_section_ranges(file);
    if (sections.empty()) throw PackError("neither a payload blob (magic \"VYX\") nor a Windows executable", path);
    for (const FileRange& range : sections) {
        // Rounds the start up to a multiple of 16, 1025 to 1040 for example. The end condition
        // leaves room for the magic and a 4-byte frame magic.
        for (std::size_t offset = (range.begin + 15) / 16 * 16; offset + kBlobMagic.size() + 4 <= range.end;
             offset += 16) {
            if (file.compare(offset, kBlobMagic.size(), kBlobMagic) != 0) continue;
            const std::string_view after_magic =
                file.substr(offset + kBlobMagic.size(), range.end - offset - kBlobMagic.size());
            // The three magic bytes can turn up by chance in code or data; this cheap test spares
            // most such places the frame walk.
            if (after_magic.substr(0, 4) != kZstdFrameMagic && !starts_index_frame(after_magic)) continue;
            const auto size = frames_size(after_magic);
            if (const auto* found = std::get_if<std::size_t>(&size)) {
                return {offset, *found, starts_index_frame(after_magic), true};
            }
        }
    }
    throw PackError("no payload blob found in the executable", path);
}

}  // namespace tarnwick::pack
