#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick::pack {

// XXH64 with seed 0: the hash whose low 32 bits a zstd frame's content
// checksum and the seek table's checksums hold. The host's libzstd does not
// export its own copy.
std::uint64_t xxh64(std::string_view data);

// The same hash over data given in pieces.
class Xxh64 {
public:
    void update(std::string_view data);
    std::uint64_t digest() const;

private:
    std::uint64_t lanes_[4] = {0x9E3779B185EBCA87ULL + 0xC2B2AE3D27D4EB4FULL, 0xC2B2AE3D27D4EB4FULL, 0,
                               0 - 0x9E3779B185EBCA87ULL};
    unsigned char pending_[32] = {};
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};

inline std::uint32_t xxh64_low32(std::string_view data) { return static_cast<std::uint32_t>(xxh64(data)); }

}  // namespace tarnwick::pack
