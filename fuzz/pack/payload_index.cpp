// The index frame of the multi-frame layout, any bytes. The fuzzer's first
// byte asks, when odd, for the index's checksum to be set right before it
// is read, so that the structure behind it is reached. An accepted index
// has entries that lie back to back as an entry stream lays them out, and
// what the packer writes of it reads back the same.

#include <cstdint>
#include <string>

#include "blob_layout.h"
#include "fuzz_support.h"
#include "index_checksum.h"
#include "pack_error.h"
#include "payload_index.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;
using tarnwick::fuzz::ExactBytes;
using tarnwick::fuzz::frames_from_input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = frames_from_input(data, size);
    const ExactBytes frames(bytes);

    PayloadIndex index;
    std::size_t frame_size = 0;
    if (!accepts<PackError>([&] { index = decode_index_frame(frames.view(), "fuzz-input", &frame_size); })) return 0;

    FUZZ_CHECK(frame_size <= bytes.size(), "the index frame runs past its bytes");
    FUZZ_CHECK(!index.entries.empty(), "an index without entries");
    std::uint64_t at = 0;
    for (const IndexEntry& entry : index.entries) {
        FUZZ_CHECK(!entry.path.empty() && entry.path.size() <= 1023, "an entry path of a length no entry has");
        FUZZ_CHECK(entry.path.find(u'\0') == std::u16string::npos, "an entry path with a 0 unit");
        FUZZ_CHECK(entry.content_offset == at + 2 * (entry.path.size() + 1) + 8, "entries not back to back");
        at = entry.content_offset + entry.size;
        FUZZ_CHECK(at <= index.stream_size, "an entry past the end of the stream");
    }
    FUZZ_CHECK(at + 2 == index.stream_size, "entries that do not end where the terminator begins");

    // What the packer writes of it reads back the same. (The records may
    // point into the path units in any way, overlapping or leaving some
    // out, as the launcher's reader allows too; the packer writes them back
    // to back.)
    const std::size_t padding = read_le32(bytes, kSkippableHeaderSize + 20);
    const ExactBytes written(encode_index_frame(index, padding));
    PayloadIndex again;
    std::size_t written_size = 0;
    FUZZ_CHECK(accepts<PackError>([&] { again = decode_index_frame(written.view(), "written", &written_size); }),
               "the packer's reader refuses the index its writer makes of an accepted one");
    FUZZ_CHECK(written_size == written.view().size() && again.stream_size == index.stream_size &&
                   again.entries.size() == index.entries.size(),
               "the index reads back otherwise");
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const IndexEntry& a = index.entries[i];
        const IndexEntry& b = again.entries[i];
        FUZZ_CHECK(a.path == b.path && a.size == b.size && a.content_offset == b.content_offset,
                   "an entry reads back otherwise");
    }
    return 0;
}
