#pragma once

#include <filesystem>
#include <string_view>

#include "picture.h"

namespace tarnwick::pack {

// Decodes a BMP file's bytes: a BITMAPFILEHEADER, then a BITMAPINFOHEADER
// or one of its larger versions (52, 56, 108 or 124 bytes); uncompressed
// 1-, 2-, 4- and 8-bit pixels with a palette, 16-, 24- and 32-bit pixels
// (BI_RGB, or BI_BITFIELDS for 16 and 32 bits, whose alpha mask, where the
// header has one, gives transparency; BI_RGB's fourth byte is not alpha);
// rows bottom-up or top-down. Other compressions and header versions are
// refused by name; a truncated or damaged file, or an image larger than
// the limit (picture.h), throws a PackError naming source.
Picture decode_bmp(std::string_view file, const std::filesystem::path& source);

// True when the bytes begin with a BMP's "BM".
bool looks_like_bmp(std::string_view file);

}  // namespace tarnwick::pack
