/*
 * Writes and reads the index of the frames as a zstd skippable frame: 8 header bytes, 12 bytes per
 * entry and a 9-byte footer, so two entries give 8 + 24 + 9 = 41 bytes. The encoder fills it front
 * to back; the decoder starts from the last bytes, because the footer's count is what tells where
 * the frame begins.
 */
#include "seek_table.h"

#include "blob_layout.h"
#include "pack_error.h"

namespace tarnwick::pack {

namespace {
constexpr std::size_t kEntrySize = 12;
constexpr std::size_t kFooterSize = 9;
constexpr unsigned char kChecksumFlag = 0x80;
// Bits 2 to 6 must be zero; bits 0 and 1 are ignored, so 0x83 passes and 0x84 is refused.
constexpr unsigned char kReservedBits = 0x7C;
}  // namespace

std::string encode_seek_table(const std::vector<SeekTableEntry>& entries) {
    std::string frame;
    append_le(frame, kSeekTableFrameMagic, 4);
    append_le(frame, entries.size() * kEntrySize + kFooterSize, 4);
    for (const SeekTableEntry& entry : entries) {
        append_le(frame, entry.compressed_size, 4);
        append_le(frame, entry.decompressed_size, 4);
        append_le(frame, entry.checksum, 4);
    }
    append_le(frame, entries.size(), 4);
    frame.push_back(static_cast<char>(kChecksumFlag));
    append_le(frame, kSeekableMagic, 4);
    return frame;
}

SeekTable decode_seek_table(std::string_view region, const std::filesystem::path& file) {
    // The length test comes first: the reads below count back from the end and would wrap around
    // on a shorter region.
    if (region.size() < kSkippableHeaderSize + kFooterSize || read_le32(region, region.size() - 4) != kSeekableMagic) {
        throw PackError("the seek table is missing (no seekable magic at the end of the frames)", file);
    }
    const std::size_t footer = region.size() - kFooterSize;
    const std::uint64_t count = read_le32(region, footer);
    const auto descriptor = static_cast<unsigned char>(region[footer + 4]);
    if ((descriptor & kChecksumFlag) == 0 || (descriptor & kReservedBits) != 0) {
        throw PackError("the seek table's descriptor is not the one the launcher reads (checksums, no reserved bits)",
                        file);
    }
    // A 32-bit count times 12 fits in 64 bits, so the sum cannot wrap even for the largest count;
    // the subtraction for start relies on that.
    const std::uint64_t table_size = count * kEntrySize + kFooterSize;
    if (table_size + kSkippableHeaderSize > region.size()) throw PackError("the seek table runs past the blob", file);
    const std::size_t start = region.size() - table_size - kSkippableHeaderSize;
    if (read_le32(region, start) != kSeekTableFrameMagic || read_le32(region, start + 4) != table_size) {
        throw PackError("the seek table's skippable frame header does not match its footer", file);
    }
    SeekTable table;
    table.frame_size = table_size + kSkippableHeaderSize;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = start + kSkippableHeaderSize + i * kEntrySize;
        table.entries.push_back({read_le32(region, at), read_le32(region, at + 4), read_le32(region, at + 8)});
    }
    return table;
}

}  // namespace tarnwick::pack
