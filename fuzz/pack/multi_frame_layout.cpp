// The layout check of a multi-frame blob, on any bytes between the magic
// and the trailer. As in pack_payload_index, an odd first byte sets the
// index's checksum right first. A layout that is accepted must decode, if
// its frames' contents are sound, to exactly the stream size its index
// gives, in as many data frames as it counted.

#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "blob_layout.h"
#include "frame_layout_check.h"
#include "frame_reader.h"
#include "fuzz_support.h"
#include "index_checksum.h"
#include "pack_error.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;
using tarnwick::fuzz::ExactBytes;
using tarnwick::fuzz::frames_from_input;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes = frames_from_input(data, size);
    const ExactBytes frames(bytes);

    MultiFrameLayout layout;
    if (!accepts<PackError>([&] { layout = check_multi_frame_layout(frames.view(), "fuzz-input"); })) return 0;
    FUZZ_CHECK(layout.data_frames > 0, "a layout without data frames");

    // Every data frame declares its content size, which adds up to the
    // index's stream size: a sound decode ends there.
    std::uint64_t decoded = 0;
    const bool sound = accepts<PackError>([&] {
        FrameReader reader(frames.view(), "fuzz-input");
        std::vector<char> buffer(64 * 1024);
        while (reader.read(buffer.data(), buffer.size()) > 0) {
        }
        decoded = reader.bytes_decoded();
    });
    if (sound) FUZZ_CHECK(decoded == layout.index.stream_size, "the frames decode to another size than the index's");

    std::uint64_t frames_seen = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const size_t frame_size = ZSTD_findFrameCompressedSize(bytes.data() + at, bytes.size() - at);
        FUZZ_CHECK(!ZSTD_isError(frame_size), "an accepted layout with bytes that are no frame");
        frames_seen += std::string_view(bytes).substr(at, 4) == kZstdFrameMagic;
        at += frame_size;
    }
    FUZZ_CHECK(frames_seen == layout.data_frames, "the layout counts its data frames otherwise");
    return 0;
}
