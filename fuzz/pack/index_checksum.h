#pragma once

#include <string>

namespace tarnwick::fuzz {

// frames with the index frame's checksum (the last 4 bytes of its body) set
// right, where the index frame's header gives a size that fits: random
// bytes then reach the index's structure behind its checksum.
std::string with_index_checksum_set(std::string frames);

}  // namespace tarnwick::fuzz
