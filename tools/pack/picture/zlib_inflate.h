#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::pack {

// Decompresses a zlib stream (a two-byte header, deflate blocks, the
// Adler-32 of the data) that must give exactly expected_size bytes: a
// stream that would give more is stopped there, so memory stays bounded
// by the caller. Bytes after the checksum are not looked at. Anything
// malformed (a bad header, a preset dictionary, a reserved block type, a
// code table that is over-full or incomplete, a distance reaching before
// the data or beyond the window, a stream that ends early, a wrong
// checksum) throws a PackError without a path, its text the reason.
std::string inflate_zlib(std::string_view stream, std::size_t expected_size);

}  // namespace tarnwick::pack
