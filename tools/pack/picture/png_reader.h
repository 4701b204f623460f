#pragma once

#include <filesystem>
#include <string_view>

#include "picture.h"

namespace tarnwick::pack {

// Decodes a PNG file's bytes: every colour type and bit depth (greyscale,
// truecolour, palette, greyscale and truecolour with alpha; 1 to 16 bits),
// transparency from tRNS, the five filters, Adam7 interlacing. Every chunk's
// CRC and the image data's Adler-32 are checked; ancillary chunks other than
// tRNS are skipped. 16-bit samples are rounded to 8 bits. A truncated or
// damaged file, an unknown critical chunk, or an image larger than the
// limit (picture.h) throws a PackError naming source.
Picture decode_png(std::string_view file, const std::filesystem::path& source);

// True when the bytes begin with the PNG signature.
bool looks_like_png(std::string_view file);

}  // namespace tarnwick::pack
