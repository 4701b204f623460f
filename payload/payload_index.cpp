#include "payload/payload_index.h"

#include "base/messages.h"
#include "base/reporters.h"
#include "payload/entry_path_rules.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <common/xxhash.h>

namespace {
constexpr uint64_t kMagicSize = 3;
constexpr uint64_t kTrailerSize = 8;
constexpr uint32_t kIndexFrameMagic = 0x184D2A5A;
constexpr uint32_t kSeekTableFrameMagic = 0x184D2A5E;
constexpr uint32_t kSeekableMagic = 0x8F92EAB1;
constexpr uint64_t kSkippableHeader = 8;
constexpr uint64_t kIndexHeader = 24;
constexpr uint64_t kIndexRecord = 24;
// Compressed size, content size and checksum, 4 bytes each.
constexpr uint64_t kSeekEntry = 12;
// Entry count (4), one flag byte, then the seekable magic (4).
constexpr uint64_t kSeekFooter = 9;
constexpr unsigned char kSeekChecksumFlag = 0x80;
constexpr unsigned char kSeekReservedBits = 0x7C;
// Frames of more content would need a window the launcher does not accept;
// a frame that declares a larger window is refused as the front-to-back
// reader's decoder refuses it, though decoding a whole frame at once would
// not need the window.
constexpr uint64_t kMaxFrameContent = uint64_t{1} << 27;

const unsigned char* blob;
const unsigned char* records;      // the index's entry records
const unsigned char* path_pool;    // the index's path units
uint32_t entry_count;
uint64_t stream_size;
const unsigned char* seek_entries;  // the seek table's entry for the first data frame
uint32_t frame_count;
uint32_t largest_frame;
uint64_t data_start;  // blob offset of the first data frame

// The frame cursor of payload_next_frame.
uint32_t next_frame;
// Running sums: the seek table stores only sizes, so a frame's place follows from all frames
// before it.
uint64_t next_frame_blob_offset;
uint64_t next_frame_stream_offset;

// Little-endian, byte by byte, since the fields need not be aligned: the index frame already
// starts at blob offset 3. The cast keeps a top byte of 0x80 or more from being shifted into an
// int's sign bit.
uint32_t read32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t read64(const unsigned char* p)
{
    return read32(p) | (static_cast<uint64_t>(read32(p + 4)) << 32);
}

[[noreturn]] void fail_damaged()
{
    fail_with_message(kPayloadDecodeFailed);
}

// Bytes in the stream between an entry's start and its content: the path with its 0 unit, then 8
// more. A path of 5 units gives 2 * 6 + 8 = 20.
uint64_t header_size(uint32_t path_units)
{
    return 2 * (static_cast<uint64_t>(path_units) + 1) + 8;
}

// The index frame after the magic; returns its size.
uint64_t open_index(uint64_t blob_size)
{
    const unsigned char* frame = blob + kMagicSize;
    const uint64_t body_size = read32(frame + 4);
    // The lower bound keeps the fixed fields and body_size - 4 below within the body.
    if (kMagicSize + kSkippableHeader + body_size > blob_size || body_size < kIndexHeader + 4)
        fail_damaged();
    const unsigned char* body = frame + kSkippableHeader;
    if (body[0] != 'V' || body[1] != 'Y' || body[2] != 'X' || body[3] != 'I')
        fail_damaged();
    if (read32(body + body_size - 4) != static_cast<uint32_t>(XXH64(body, body_size - 4, 0)))
        fail_damaged();
    entry_count = read32(body + 4);
    stream_size = read64(body + 8);
    const uint64_t path_units = read32(body + 16);
    const uint64_t padding = read32(body + 20);
    // The parts must fill the body exactly, which also keeps the records and the path pool inside
    // it. Two entries with 10 path units and no padding need 24 + 48 + 20 + 0 + 4 = 96 bytes. The
    // sum is 64-bit, so 32-bit counts cannot wrap it.
    if (entry_count == 0 || kIndexHeader + entry_count * kIndexRecord + 2 * path_units + padding + 4 != body_size)
        fail_damaged();
    records = body + kIndexHeader;
    path_pool = records + entry_count * kIndexRecord;

    // The entries lie back to back, each header of its own path's length,
    // and end right before the terminator, at the end of the stream.
    uint64_t at = 0;
    for (uint32_t i = 0; i < entry_count; ++i) {
        const unsigned char* record = records + i * kIndexRecord;
        const uint64_t content = read64(record);
        const uint64_t size = read64(record + 8);
        const uint64_t first_unit = read32(record + 16);
        const uint32_t units = read32(record + 20);
        // The limit on units also keeps the writes to path below within its array.
        if (units == 0 || units > kMaxEntryPathUnits || first_unit + units > path_units)
            fail_damaged();
        // The same paths as the front-to-back reader would accept: no 0
        // unit inside, nothing that reaches outside the run directory.
        wchar_t path[kMaxEntryPathUnits + 1];
        for (uint32_t u = 0; u < units; ++u) {
            const unsigned char* unit = path_pool + 2 * (first_unit + u);
            path[u] = static_cast<wchar_t>(unit[0] | (unit[1] << 8));
            if (path[u] == L'\0')
                fail_damaged();
        }
        path[units] = L'\0';
        if (!entry_path_acceptable(path))
            fail_damaged();
        // Size is compared first so that the subtraction cannot wrap. With paths of 5 and 3 units
        // and a first size of 100, the contents must start at 20 and at 120 + 16 = 136.
        if (content != at + header_size(units) || size > stream_size || content > stream_size - size)
            fail_damaged();
        at = content + size;
    }
    if (at + 2 != stream_size)
        fail_damaged();
    return kSkippableHeader + body_size;
}

// The seek table at the blob's end, checked against the frames it names.
void open_seek_table(uint64_t blob_size, uint64_t index_size)
{
    const uint64_t end = blob_size - kTrailerSize;
    if (read64(blob + end) != end || end < kMagicSize + index_size + kSkippableHeader + kSeekFooter)
        fail_damaged();
    const unsigned char* footer = blob + end - kSeekFooter;
    if (read32(footer + 5) != kSeekableMagic)
        fail_damaged();
    const uint64_t entries = read32(footer);
    if ((footer[4] & kSeekChecksumFlag) == 0 || (footer[4] & kSeekReservedBits) != 0 || entries < 2)
        fail_damaged();
    const uint64_t table_size = entries * kSeekEntry + kSeekFooter;
    if (table_size + kSkippableHeader > end - kMagicSize - index_size)
        fail_damaged();
    const unsigned char* table = blob + end - table_size - kSkippableHeader;
    if (read32(table) != kSeekTableFrameMagic || read32(table + 4) != table_size)
        fail_damaged();
    const unsigned char* first = table + kSkippableHeader;
    if (read32(first) != index_size || read32(first + 4) != 0 ||
        read32(first + 8) != static_cast<uint32_t>(XXH64(nullptr, 0, 0)))
        fail_damaged();

    seek_entries = first + kSeekEntry;
    frame_count = static_cast<uint32_t>(entries - 1);
    data_start = kMagicSize + index_size;
    const uint64_t data_end = static_cast<uint64_t>(table - blob);
    uint64_t at = data_start;
    uint64_t content = 0;
    for (uint32_t k = 0; k < frame_count; ++k) {
        const unsigned char* entry = seek_entries + k * kSeekEntry;
        const uint64_t compressed = read32(entry);
        const uint32_t content_size = read32(entry + 4);
        if (compressed > data_end - at || content_size == 0 || content_size > kMaxFrameContent)
            fail_damaged();
        // Each frame states its content size and carries the checksum that
        // the seek table names; the decoder checks both against the content.
        ZSTD_frameHeader header;
        if (ZSTD_getFrameHeader(&header, blob + at, compressed) != 0 || header.frameType != ZSTD_frame ||
            header.frameContentSize != content_size || !header.checksumFlag || header.dictID != 0 ||
            header.windowSize > kMaxFrameContent ||
            compressed < 4 || read32(blob + at + compressed - 4) != read32(entry + 8))
            fail_damaged();
        if (content_size > largest_frame)
            largest_frame = content_size;
        at += compressed;
        content += content_size;
    }
    if (at != data_end || content != stream_size)
        fail_damaged();
}
}  // namespace

bool payload_has_index(const unsigned char* start, uint64_t blob_size)
{
    return start != nullptr && blob_size >= kMagicSize + 4 && read32(start + kMagicSize) == kIndexFrameMagic;
}

void payload_index_open(const unsigned char* start, uint64_t blob_size)
{
    // Set before the helpers run, since they read through it. largest_frame starts again at 0
    // because open_seek_table only ever raises it.
    blob = start;
    largest_frame = 0;
    // The minimum of 19 bytes covers the index frame's size field and the trailer, which are read
    // before any other size is known.
    if (blob_size % 8 != 0 || blob_size < kMagicSize + kSkippableHeader + kTrailerSize)
        fail_damaged();
    const uint64_t index_size = open_index(blob_size);
    open_seek_table(blob_size, index_size);
    next_frame = 0;
    next_frame_blob_offset = data_start;
    next_frame_stream_offset = 0;
}

uint32_t payload_entry_count()
{
    return entry_count;
}

// number must be below payload_entry_count(); it is not checked here. The header's offset is not
// stored but counted back from the content.
IndexedEntry payload_entry(uint32_t number)
{
    const unsigned char* record = records + number * kIndexRecord;
    IndexedEntry entry;
    entry.content_offset = read64(record);
    entry.size = read64(record + 8);
    entry.path_bytes = path_pool + 2 * static_cast<uint64_t>(read32(record + 16));
    entry.path_units = read32(record + 20);
    entry.header_offset = entry.content_offset - header_size(entry.path_units);
    return entry;
}

uint32_t payload_entry_at(uint64_t at)
{
    // The last entry whose header begins at or before at.
    uint32_t low = 0;
    // Entry low begins at or before at, and entry high, if there is one, after it. Entry 0 begins
    // at 0, so this holds from the start. With headers at 0 and 120, offset 119 gives entry 0 and
    // 120 gives entry 1.
    uint32_t high = entry_count;
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        if (payload_entry(middle).header_offset <= at)
            low = middle;
        else
            high = middle;
    }
    return low;
}

uint64_t payload_stream_size()
{
    return stream_size;
}

uint32_t payload_frame_count()
{
    return frame_count;
}

uint32_t payload_largest_frame()
{
    return largest_frame;
}

// Leaves *frame untouched when it returns false. Only payload_index_open sets the cursor back to
// the first frame.
bool payload_next_frame(DataFrame* frame)
{
    if (next_frame >= frame_count)
        return false;
    const unsigned char* entry = seek_entries + next_frame * kSeekEntry;
    frame->bytes = blob + next_frame_blob_offset;
    frame->compressed_size = read32(entry);
    frame->content_size = read32(entry + 4);
    frame->stream_offset = next_frame_stream_offset;
    next_frame_blob_offset += frame->compressed_size;
    next_frame_stream_offset += frame->content_size;
    ++next_frame;
    return true;
}
