// The frame reader on any bytes after a blob's magic: zstd frames and
// skippable frames one after another. The fuzzer's first two bytes choose
// the size of the reads; the same bytes read in large pieces must give the
// same outcome and content (the same bytes up to a refusal), a read
// returns less than asked only at the end, and the count of decoded bytes
// adds up.

#include <cstdint>
#include <string>

#include "frame_reader.h"
#include "fuzz_support.h"
#include "pack_error.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;
using tarnwick::fuzz::ExactBytes;
using tarnwick::fuzz::FuzzInput;

namespace {

// Enough for every frame the corpus holds; what a few bytes of RLE blocks
// can make beyond it is no more than memory bandwidth.
constexpr std::size_t kDecodeLimit = 32 << 20;

struct Decoded {
    bool sound = false;
    bool cut = false;  // stopped at kDecodeLimit
    std::string content;
};

Decoded decode(std::string_view frames, std::size_t piece) {
    Decoded decoded;
    std::string buffer(piece, '\0');
    decoded.sound = accepts<PackError>([&] {
        FrameReader reader(frames, "fuzz-input");
        for (;;) {
            const std::size_t got = reader.read(buffer.data(), piece);
            FUZZ_CHECK(got <= piece, "a read returns more than it was asked for");
            decoded.content.append(buffer, 0, got);
            FUZZ_CHECK(reader.bytes_decoded() == decoded.content.size(), "bytes_decoded() differs from what was read");
            if (got < piece) {
                FUZZ_CHECK(reader.read(buffer.data(), piece) == 0, "a short read that is not the end");
                return;
            }
            if (decoded.content.size() >= kDecodeLimit) {
                decoded.cut = true;
                return;
            }
        }
    });
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const std::size_t piece = input.u16() % 4096 + 1;
    const ExactBytes frames(input.rest());

    const Decoded small = decode(frames.view(), piece);
    const Decoded whole = decode(frames.view(), 64 * 1024);
    if (small.cut || whole.cut) return 0;
    FUZZ_CHECK(small.sound == whole.sound, "the outcome depends on the size of the reads");
    if (small.sound) FUZZ_CHECK(small.content == whole.content, "the content depends on the size of the reads");
    const std::string& shorter = small.content.size() < whole.content.size() ? small.content : whole.content;
    const std::string& longer = small.content.size() < whole.content.size() ? whole.content : small.content;
    FUZZ_CHECK(longer.compare(0, shorter.size(), shorter) == 0, "reads of different sizes give different bytes");
    return 0;
}
