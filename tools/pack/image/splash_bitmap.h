#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "picture.h"

namespace tarnwick::pack {

// The progress window's background, over which a splash image's
// transparent pixels are laid: the system's button face colour (0xF0F0F0),
// as red, green and blue.
inline constexpr std::uint8_t kSplashBackground[3] = {0xF0, 0xF0, 0xF0};

// The largest splash image file the packer reads (image_writer.cpp).
inline constexpr std::uint64_t kMaxSplashFileSize = 16 * 1024 * 1024;

// The bitmap resource the launcher shows: a BITMAPINFOHEADER (BI_RGB,
// 32 bits, bottom-up) and the pixels as blue, green, red and 255, each
// composited over kSplashBackground.
std::string splash_bitmap(const Picture& picture);

// A BMP or PNG file's bytes (told apart by their first bytes) decoded and
// made into the bitmap resource. Throws a PackError naming source for
// anything else, and for what the readers refuse.
std::string splash_bitmap_from_file_bytes(std::string_view file, const std::filesystem::path& source);

}  // namespace tarnwick::pack
