#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick::fuzz {

// The frames of a multi-frame blob as the index targets take them: the
// input's bytes after the first, with the index frame's checksum (the last
// 4 bytes of its body) set right when the first byte is odd and the index
// frame's header gives a size that fits. Random bytes then reach the
// index's structure behind its checksum.
std::string frames_from_input(const std::uint8_t* data, std::size_t size);

}  // namespace tarnwick::fuzz
