#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "source_file.h"

namespace tarnwick::pack {

// Receives bytes in order; may throw.
using ByteSink = std::function<void(const char* data, std::size_t size)>;

// What precedes an entry's content: the path's UTF-16LE units, one 0 unit,
// the content size as 8 bytes little-endian.
std::string encode_entry_header(std::u16string_view path, std::uint64_t size);

// The empty path that ends the entry stream.
inline constexpr std::string_view kEntryStreamTerminator{"\0\0", 2};

std::uint64_t entry_stream_size(const std::vector<SourceFile>& files);

// Emits the whole entry stream, reading the files in chunks. A file that is
// not as its stamp recorded it, before or after its bytes are read, throws a
// PackError naming it.
void write_entry_stream(const std::vector<SourceFile>& files, const ByteSink& sink);

}  // namespace tarnwick::pack
