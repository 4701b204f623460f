#include "blob_locator.h"

#include <zstd.h>

#include <cstdint>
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
    if (file.size() < 0x40 || file.substr(0, 2) != "MZ") return ranges;
    const std::size_t pe_offset = read_le(file, 0x3C, 4);
    const std::size_t coff = pe_offset + 4;
    if (coff + 20 > file.size() || file.substr(pe_offset, 4) != std::string_view("PE\0\0", 4)) return ranges;
    const std::size_t section_count = read_le(file, coff + 2, 2);
    const std::size_t optional_header_size = read_le(file, coff + 16, 2);
    std::size_t section = coff + 20 + optional_header_size;
    for (std::size_t i = 0; i < section_count && section + 40 <= file.size(); ++i, section += 40) {
        const std::size_t raw_size = read_le(file, section + 16, 4);
        const std::size_t raw_offset = read_le(file, section + 20, 4);
        if (raw_offset >= file.size()) continue;
        ranges.push_back({raw_offset, raw_offset + std::min(raw_size, file.size() - raw_offset)});
    }
    return ranges;
}

}  // namespace

LocatedBlob locate_blob(std::string_view file, const std::filesystem::path& path) {
    if (file.substr(0, kBlobMagic.size()) == kBlobMagic) {
        const size_t frame_size =
            ZSTD_findFrameCompressedSize(file.data() + kBlobMagic.size(), file.size() - kBlobMagic.size());
        if (ZSTD_isError(frame_size)) {
            throw PackError(std::string("no complete zstd frame after the magic (") + ZSTD_getErrorName(frame_size) +
                                ")",
                            path);
        }
        return {0, frame_size, false};
    }

    const std::vector<FileRange> sections = pe_section_ranges(file);
    if (sections.empty()) throw PackError("neither a payload blob (magic \"VYX\") nor a Windows executable", path);
    const std::string signature = std::string(kBlobMagic) + std::string(kZstdFrameMagic);
    for (const FileRange& range : sections) {
        for (std::size_t offset = (range.begin + 15) / 16 * 16; offset + signature.size() <= range.end;
             offset += 16) {
            if (file.compare(offset, signature.size(), signature) != 0) continue;
            const std::size_t frame_start = offset + kBlobMagic.size();
            const size_t frame_size = ZSTD_findFrameCompressedSize(file.data() + frame_start, range.end - frame_start);
            if (!ZSTD_isError(frame_size)) return {offset, frame_size, true};
        }
    }
    throw PackError("no payload blob found in the executable", path);
}

}  // namespace tarnwick::pack
