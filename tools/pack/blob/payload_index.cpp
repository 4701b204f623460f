/*
 * Builds, writes and reads the table that tells where each file's content lies in the entry
 * stream. Offsets are computed from path lengths and file sizes alone, so the index can be made
 * before any content is read or compressed. Decoding checks the checksum first, then that the
 * sizes fill the frame, then replays the same offset arithmetic entry by entry, so an index that
 * disagrees with the stream layout is rejected.
 */
#include "payload_index.h"

#include "blob_layout.h"
#include "entry_stream.h"
#include "name_rules.h"
#include "pack_error.h"
#include "xxh64.h"

namespace tarnwick::pack {

namespace {
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kRecordSize = 24;
constexpr std::size_t kChecksumSize = 4;

// Bytes before an entry's content in the stream: its path at two bytes a unit, one more unit, and
// 8 bytes. A path of 10 units gives 2 * 11 + 8 = 30.
std::uint64_t entry_header_size(std::size_t path_units) { return 2 * (path_units + 1) + 8; }
}  // namespace

PayloadIndex index_of_files(const std::vector<SourceFile>& files) {
    PayloadIndex index;
    // Position in the stream where the next entry's header begins. A 10-unit path with 100 bytes
    // of content has its content at 30 and ends at 130; a 4-unit path after it has an 18-byte
    // header, so its content is at 148.
    std::uint64_t at = 0;
    for (const SourceFile& file : files) {
        const std::uint64_t content = at + entry_header_size(file.entry_path.size());
        index.entries.push_back({file.entry_path, file.stamp.size, content});
        at = content + file.stamp.size;
    }
    index.stream_size = at + kEntryStreamTerminator.size();
    return index;
}

// The result is longer than with padding 0 by exactly padding bytes, which write_multi_frame
// relies on to size the frame in advance.
std::string encode_index_frame(const PayloadIndex& index, std::size_t padding) {
    std::string body(kIndexSignature);
    std::uint64_t path_units = 0;
    for (const IndexEntry& entry : index.entries) path_units += entry.path.size();
    append_le(body, index.entries.size(), 4);
    append_le(body, index.stream_size, 8);
    append_le(body, path_units, 4);
    append_le(body, padding, 4);
    // Counts UTF-16 units, not bytes, from the start of the path area; paths of 10 and 4 units
    // start at 0 and 10.
    std::uint64_t first_unit = 0;
    for (const IndexEntry& entry : index.entries) {
        append_le(body, entry.content_offset, 8);
        append_le(body, entry.size, 8);
        append_le(body, first_unit, 4);
        append_le(body, entry.path.size(), 4);
        first_unit += entry.path.size();
    }
    for (const IndexEntry& entry : index.entries) {
        for (char16_t unit : entry.path) append_le(body, unit, 2);
    }
    body.append(padding, '\0');
    // The checksum is computed before it is appended, so it covers the padding but not itself.
    append_le(body, xxh64_low32(body), 4);

    std::string frame;
    append_le(frame, kIndexFrameMagic, 4);
    // As zstd defines it for skippable frames, this size leaves out the 8 bytes of magic and size
    // field.
    append_le(frame, body.size(), 4);
    return frame + body;
}

PayloadIndex decode_index_frame(std::string_view frames, const std::filesystem::path& file, std::size_t* frame_size) {
    auto fail = [&](const std::string& what) -> PackError { return PackError("the index " + what, file); };
    if (frames.size() < kSkippableHeaderSize || read_le32(frames, 0) != kIndexFrameMagic) {
        throw fail("frame is missing");
    }
    // Held in 64 bits, so adding the header size to a 32-bit field cannot wrap.
    const std::uint64_t body_size = read_le32(frames, 4);
    if (body_size + kSkippableHeaderSize > frames.size()) throw fail("frame runs past the blob");
    const std::string_view body = frames.substr(kSkippableHeaderSize, body_size);
    *frame_size = kSkippableHeaderSize + body_size;
    // The length test comes first because the checksum and the fixed header fields are read at set
    // offsets below.
    if (body.size() < kHeaderSize + kChecksumSize || body.substr(0, 4) != kIndexSignature) {
        throw fail("frame does not begin with \"VYXI\"");
    }
    const std::size_t checked = body.size() - kChecksumSize;
    if (read_le32(body, checked) != xxh64_low32(body.substr(0, checked))) throw fail("checksum differs");

    const std::uint64_t count = read_le32(body, 4);
    PayloadIndex index;
    index.stream_size = read_le64(body, 8);
    const std::uint64_t path_units = read_le32(body, 16);
    const std::uint64_t padding = read_le32(body, 20);
    // The fields are 32 bits wide and the sum 64, so it cannot wrap. Once it equals the body size,
    // the records, the path area and the padding all lie within the body.
    if (kHeaderSize + count * kRecordSize + 2 * path_units + padding + kChecksumSize != body.size()) {
        throw fail("sizes do not add up to its frame");
    }
    const std::size_t paths_start = kHeaderSize + count * kRecordSize;
    for (std::size_t i = 0; i < padding; ++i) {
        if (body[paths_start + 2 * path_units + i] != '\0') throw fail("padding is not zero");
    }
    if (count == 0) throw fail("has no entries (the first one must be the module)");

    std::uint64_t at = 0;  // where the next entry's header must begin
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t record = kHeaderSize + i * kRecordSize;
        IndexEntry entry;
        entry.content_offset = read_le64(body, record);
        entry.size = read_le64(body, record + 8);
        const std::uint64_t first_unit = read_le32(body, record + 16);
        const std::uint64_t units = read_le32(body, record + 20);
        // Keeps the path inside the path area, which the unit reads below depend on.
        if (units == 0 || units > kMaxEntryPathUnits || first_unit + units > path_units) {
            throw fail("holds an entry path of " + std::to_string(units) + " units at unit " +
                       std::to_string(first_unit));
        }
        for (std::uint64_t u = 0; u < units; ++u) {
            const std::size_t at_unit = paths_start + 2 * (first_unit + u);
            const auto unit = static_cast<char16_t>(static_cast<unsigned char>(body[at_unit]) |
                                                    (static_cast<unsigned char>(body[at_unit + 1]) << 8));
            // A 0 unit would end the path early for a reader that takes it as a terminated string.
            if (unit == 0) throw fail("holds an entry path with a 0 unit");
            entry.path.push_back(unit);
        }
        // Leaves no gap or overlap between entries: after an entry ending at 130, a 4-unit path
        // must have its content at 148.
        if (entry.content_offset != at + entry_header_size(units)) {
            throw fail("puts entry " + std::to_string(i) + "'s content at " + std::to_string(entry.content_offset) +
                       ", its header ends at " + std::to_string(at + entry_header_size(units)));
        }
        // The size is compared first so that the subtraction cannot go below zero.
        if (entry.size > index.stream_size || entry.content_offset > index.stream_size - entry.size) {
            throw fail("puts entry " + std::to_string(i) + "'s content past the end of the stream");
        }
        at = entry.content_offset + entry.size;
        index.entries.push_back(std::move(entry));
    }
    // Only the terminator may follow the last entry.
    if (at + kEntryStreamTerminator.size() != index.stream_size) {
        throw fail("gives a stream of " + std::to_string(index.stream_size) + " bytes, its entries end the stream at " +
                   std::to_string(at + kEntryStreamTerminator.size()));
    }
    return index;
}

}  // namespace tarnwick::pack
