#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::pack {

// XXH64 with seed 0: the hash whose low 32 bits a zstd frame's content
// checksum and the seek table's checksums hold. The host's libzstd does not
// export its own copy.
std::uint64_t xxh64(std::string_view data);

inline std::uint32_t xxh64_low32(std::string_view data) { return static_cast<std::uint32_t>(xxh64(data)); }

}  // namespace tarnwick::pack
