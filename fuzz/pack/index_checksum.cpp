#include "index_checksum.h"

#include <cstdint>

#include "blob_layout.h"
#include "xxh64.h"

namespace tarnwick::fuzz {

std::string with_index_checksum_set(std::string frames) {
    using namespace tarnwick::pack;
    if (frames.size() < kSkippableHeaderSize) return frames;
    const std::uint64_t body_size = read_le32(frames, 4);
    if (body_size < 4 || body_size + kSkippableHeaderSize > frames.size()) return frames;
    const std::size_t checksum_at = kSkippableHeaderSize + body_size - 4;
    const std::uint32_t checksum = xxh64_low32(std::string_view(frames).substr(kSkippableHeaderSize, body_size - 4));
    for (int i = 0; i < 4; ++i) frames[checksum_at + i] = static_cast<char>(checksum >> (8 * i));
    return frames;
}

}  // namespace tarnwick::fuzz
