// A payload blob of the fuzzer's bytes opened by the launcher as the
// multi-frame layout (its index and seek table), as a parent does before it
// unpacks the frames in parallel. Either it ends with the decode message,
// or what it then describes is consistent: the entries lie back to back in
// the stream, each with an acceptable path inside the index, and end where
// the terminator begins; every entry is found again by its offsets; the
// frames lie inside the blob, back to back, each a zstd frame of the
// content size it names, and cover the stream exactly; the largest frame is
// the largest of them.

#include <cstdint>
#include <string>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "fuzz_support.h"
#include "base/messages.h"
#include "payload/entry_path_rules.h"
#include "payload/payload_index.h"
#include "shim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const tarnwick::fuzz::ExactBytes bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto* blob = reinterpret_cast<const unsigned char*>(bytes.view().data());
    if (!payload_has_index(blob, size)) return 0;
    shim_reset();
    const char* ending = launcher_ending([&] { payload_index_open(blob, size); });
    if (ending != nullptr) {
        FUZZ_CHECK(std::string(ending) == kPayloadDecodeFailed, std::string("the index ended with ") + ending);
        return 0;
    }
    const uint64_t stream = payload_stream_size();
    const uint32_t count = payload_entry_count();
    FUZZ_CHECK(count > 0, "an index without entries");
    uint64_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const IndexedEntry entry = payload_entry(i);
        FUZZ_CHECK(entry.header_offset == at, "entries not back to back");
        FUZZ_CHECK(entry.content_offset == at + 2 * (uint64_t{entry.path_units} + 1) + 8, "a header of another size");
        FUZZ_CHECK(entry.path_bytes >= blob && entry.path_bytes + 2 * uint64_t{entry.path_units} <= blob + size,
                   "a path outside the blob");
        std::u16string path;
        for (uint32_t u = 0; u < entry.path_units; ++u)
            path.push_back(static_cast<char16_t>(entry.path_bytes[2 * u] | (entry.path_bytes[2 * u + 1] << 8)));
        FUZZ_CHECK(path.find(u'\0') == std::u16string::npos && entry_path_acceptable(wide(path)),
                   "an entry path that the rules refuse");
        // An empty entry's content offset is the next header's.
        FUZZ_CHECK(payload_entry_at(entry.header_offset) == i && payload_entry_at(entry.content_offset - 1) == i &&
                       (entry.size == 0 || payload_entry_at(entry.content_offset + entry.size - 1) == i),
                   "an entry not found by its offsets");
        at = entry.content_offset + entry.size;
        FUZZ_CHECK(at <= stream, "an entry beyond the stream");
    }
    FUZZ_CHECK(at + 2 == stream, "the entries do not end at the terminator");
    FUZZ_CHECK(payload_entry_at(stream - 1) == count - 1, "the terminator not in the last entry");

    uint64_t covered = 0;
    uint32_t largest = 0;
    uint32_t frames = 0;
    const unsigned char* next = nullptr;
    DataFrame frame;
    while (payload_next_frame(&frame)) {
        FUZZ_CHECK(frame.bytes >= blob && frame.compressed_size <= static_cast<uint64_t>(blob + size - frame.bytes),
                   "a frame outside the blob");
        FUZZ_CHECK(next == nullptr || frame.bytes == next, "frames not back to back");
        FUZZ_CHECK(frame.stream_offset == covered, "a frame at another stream offset");
        FUZZ_CHECK(ZSTD_getFrameContentSize(frame.bytes, frame.compressed_size) == frame.content_size,
                   "a frame of another content size");
        next = frame.bytes + frame.compressed_size;
        covered += frame.content_size;
        largest = frame.content_size > largest ? frame.content_size : largest;
        ++frames;
    }
    FUZZ_CHECK(frames == payload_frame_count() && frames > 0, "another number of frames");
    FUZZ_CHECK(covered == stream, "the frames do not cover the stream");
    FUZZ_CHECK(largest == payload_largest_frame(), "another largest frame");
    return 0;
}
