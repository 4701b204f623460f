/*
 * Compares three descriptions of a multi-frame blob with each other: the index, the seek table and
 * the headers of the zstd frames themselves. After the index and seek table are decoded, one pass
 * over the table steps through the data frames, adding up their compressed and content sizes. The
 * totals must meet the start of the seek table and the index's stream size.
 */
#include "frame_layout_check.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <string>

#include "blob_layout.h"
#include "pack_error.h"
#include "seek_table.h"
#include "window_log.h"
#include "xxh64.h"

namespace tarnwick::pack {

MultiFrameLayout check_multi_frame_layout(std::string_view frames, const std::filesystem::path& file) {
    MultiFrameLayout layout;
    std::size_t index_size = 0;
    layout.index = decode_index_frame(frames, file, &index_size);
    const SeekTable table = decode_seek_table(frames, file);
    // The index frame and at least one data frame.
    if (table.entries.size() < 2) throw PackError("the seek table lists no data frame", file);
    const SeekTableEntry& first = table.entries.front();
    if (first.compressed_size != index_size || first.decompressed_size != 0 || first.checksum != xxh64_low32({})) {
        throw PackError("the seek table's first entry is not the index frame", file);
    }

    std::uint64_t at = index_size;
    std::uint64_t content = 0;
    const std::uint64_t data_end = frames.size() - table.frame_size;
    for (std::size_t i = 1; i < table.entries.size(); ++i) {
        const SeekTableEntry& entry = table.entries[i];
        const std::string name = "data frame " + std::to_string(i - 1);
        if (entry.compressed_size > data_end - at) throw PackError(name + " runs into the seek table", file);
        const std::string_view frame = frames.substr(at, entry.compressed_size);
        ZSTD_frameHeader header{};
        const size_t result = ZSTD_getFrameHeader(&header, frame.data(), frame.size());
        // A result above 0 means that zstd needs more bytes to read the header. The type test
        // turns away skippable frames, which have no content.
        if (ZSTD_isError(result) || result != 0 || header.frameType != ZSTD_frame) {
            throw PackError(name + " does not begin with a zstd frame header", file);
        }
        // An error code from zstd is a huge size_t, so it fails this comparison as well.
        if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) {
            throw PackError(name + " is not as long as the seek table says", file);
        }
        // A frame without a stored content size reports the largest 64-bit value, which no 4-byte
        // field of the seek table can equal.
        if (header.frameContentSize != entry.decompressed_size || entry.decompressed_size == 0) {
            throw PackError(name + "'s content size differs from the seek table's", file);
        }
        // zstd ends a frame with the low 32 bits of its content's XXH64. The last 4 bytes are that
        // checksum only because the length test above has shown that the slice is exactly one
        // frame.
        if (!header.checksumFlag || read_le32(frame, frame.size() - 4) != entry.checksum) {
            throw PackError(name + "'s checksum is missing or differs from the seek table's", file);
        }
        if (header.windowSize > (std::uint64_t{1} << kMaxWindowLog) || header.dictID != 0) {
            throw PackError(name + " needs a window above 2^27 or a dictionary", file);
        }
        at += entry.compressed_size;
        content += entry.decompressed_size;
    }
    // Each frame was looked up right behind the previous one, so a gap can only be left at the
    // end.
    if (at != data_end) throw PackError("bytes lie between the last data frame and the seek table", file);
    if (content != layout.index.stream_size) {
        throw PackError("the frames hold " + std::to_string(content) + " bytes, the index a stream of " +
                            std::to_string(layout.index.stream_size),
                        file);
    }
    layout.data_frames = table.entries.size() - 1;
    return layout;
}

}  // namespace tarnwick::pack
