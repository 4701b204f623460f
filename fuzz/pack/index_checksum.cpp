#include "index_checksum.h"

#include "blob_layout.h"
#include "fuzz_support.h"
#include "xxh64.h"

namespace tarnwick::fuzz {

std::string frames_from_input(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick::pack;
    FuzzInput input(data, size);
    const bool set_checksum = input.flag();
    std::string frames(input.rest());
    if (!set_checksum || frames.size() < kSkippableHeaderSize) return frames;
    const std::uint64_t body_size = read_le32(frames, 4);
    if (body_size < 4 || body_size + kSkippableHeaderSize > frames.size()) return frames;
    const std::size_t checksum_at = kSkippableHeaderSize + body_size - 4;
    const std::uint32_t checksum = xxh64_low32(std::string_view(frames).substr(kSkippableHeaderSize, body_size - 4));
    for (int i = 0; i < 4; ++i) frames[checksum_at + i] = static_cast<char>(checksum >> (8 * i));
    return frames;
}

}  // namespace tarnwick::fuzz
