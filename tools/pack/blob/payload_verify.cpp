#include "payload_verify.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <optional>
#include <string>

#include "blob_layout.h"
#include "entry_reader.h"
#include "frame_layout_check.h"
#include "pack_error.h"
#include "window_log.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

void check_frame_header(std::string_view frame, const fs::path& file) {
    ZSTD_frameHeader header{};
    const size_t result = ZSTD_getFrameHeader(&header, frame.data(), frame.size());
    if (ZSTD_isError(result) || result != 0) throw PackError("the zstd frame header is damaged", file);
    if (header.frameType != ZSTD_frame) throw PackError("the blob holds a skippable frame, not a data frame", file);
    if (header.windowSize > (std::uint64_t{1} << kMaxWindowLog)) {
        throw PackError("the frame's window of " + std::to_string(header.windowSize) + " bytes exceeds 2^27", file);
    }
    if (header.dictID != 0) throw PackError("the frame needs a dictionary", file);
}

// Returns the blob's total size.
std::uint64_t check_padding_and_trailer(const PayloadView& payload, const fs::path& file) {
    const std::string_view bytes = payload.file;
    const std::uint64_t before_padding = kBlobMagic.size() + payload.blob.frame_size;
    const std::uint64_t padding = blob_padding(before_padding);
    if (payload.blob.multi_frame && padding != 0) {
        throw PackError("the seek table does not end on a multiple of 8: the trailer must follow it directly", file);
    }
    const std::uint64_t blob_size = before_padding + padding + kTrailerSize;
    if (payload.blob.offset + blob_size > bytes.size()) {
        throw PackError("the blob ends before its padding and length trailer", file);
    }
    const std::size_t padding_start = payload.blob.offset + before_padding;
    if (bytes.compare(padding_start, kZstdFrameMagic.size(), kZstdFrameMagic) == 0) {
        throw PackError("a second zstd frame follows the first", file);
    }
    for (std::size_t i = 0; i < padding; ++i) {
        if (bytes[padding_start + i] != '\0') {
            throw PackError("the bytes after the frame are not zero padding (a second frame or garbage?)", file);
        }
    }
    const std::uint64_t trailer = read_le64(bytes, padding_start + padding);
    if (trailer != before_padding + padding) {
        throw PackError("the length trailer holds " + std::to_string(trailer) + ", expected " +
                            std::to_string(before_padding + padding),
                        file);
    }
    if (!payload.blob.inside_executable && bytes.size() != blob_size) {
        throw PackError("the file goes on after the blob's length trailer", file);
    }
    return blob_size;
}

void check_against_index(const EntryHeader& entry, std::uint64_t content_offset, std::uint64_t number,
                         const PayloadIndex& index, const fs::path& file) {
    if (number >= index.entries.size()) throw PackError("the stream holds more entries than the index", file);
    const IndexEntry& listed = index.entries[number];
    if (listed.path != entry.path || listed.size != entry.size || listed.content_offset != content_offset) {
        throw PackError("the index's entry " + std::to_string(number) + " ('" + printable_entry_path(listed.path) +
                            "') differs from the stream's ('" + printable_entry_path(entry.path) + "')",
                        file);
    }
}

}  // namespace

VerifiedPayload verify_payload(const PayloadView& payload, const fs::path& file) {
    std::optional<MultiFrameLayout> layout;
    if (payload.blob.multi_frame) {
        layout = check_multi_frame_layout(payload.frame(), file);
    } else {
        check_frame_header(payload.frame(), file);
    }
    VerifiedPayload verified;
    verified.blob_size = check_padding_and_trailer(payload, file);

    // Decoding checks every frame's content size and checksum.
    FrameReader frame(payload.frame(), file);
    EntryReader entries(frame);
    EntryPathCheck paths;
    while (auto entry = entries.next()) {
        paths.refuse_unsafe(entry->path, file);
        if (layout) check_against_index(*entry, frame.bytes_decoded(), verified.entries, layout->index, file);
        ++verified.entries;
        verified.content_bytes += entry->size;
    }
    if (verified.entries == 0) throw PackError("the payload has no entries (the first one must be the module)", file);
    if (layout && verified.entries != layout->index.entries.size()) {
        throw PackError("the index lists " + std::to_string(layout->index.entries.size()) +
                            " entries, the stream holds " + std::to_string(verified.entries),
                        file);
    }
    char extra;
    if (frame.read(&extra, 1) != 0) throw PackError("the frame holds data after the entry stream's terminator", file);
    verified.stream_bytes = frame.bytes_decoded();
    if (layout) verified.data_frames = layout->data_frames;
    return verified;
}

}  // namespace tarnwick::pack
