#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tarnwick::pack {

// The largest splash image the launcher's progress window shows
// (launcher/progress_options.h).
inline constexpr std::uint32_t kMaxPictureWidth = 640;
inline constexpr std::uint32_t kMaxPictureHeight = 480;

// A decoded image: rows from the top, each pixel red, green, blue and alpha,
// 8 bits each, alpha not premultiplied.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Throws a PackError naming source and the limit for an image of more than
// kMaxPictureWidth x kMaxPictureHeight pixels. The readers call it as soon
// as they know the size, before they set aside room for the pixels.
void check_picture_size(std::uint64_t width, std::uint64_t height, const std::filesystem::path& source);

}  // namespace tarnwick::pack
