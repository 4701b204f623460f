#include "splash_bitmap.h"

#include "bmp_reader.h"
#include "pack_error.h"
#include "pe_bytes.h"
#include "png_reader.h"

namespace tarnwick::pack {

namespace {

constexpr std::size_t kInfoHeaderSize = 40;

std::uint8_t over_background(std::uint8_t colour, std::uint8_t alpha, std::uint8_t background) {
    return static_cast<std::uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

}  // namespace

std::string splash_bitmap(const Picture& picture) {
    std::string bitmap;
    append_le(bitmap, kInfoHeaderSize, 4);
    append_le(bitmap, picture.width, 4);
    append_le(bitmap, picture.height, 4);  // positive: the bottom row first
    append_le(bitmap, 1, 2);               // planes
    append_le(bitmap, 32, 2);              // bits per pixel
    append_le(bitmap, 0, 4);               // BI_RGB
    append_le(bitmap, std::uint64_t{picture.width} * picture.height * 4, 4);
    append_le(bitmap, 0, 4);  // pixels per metre, across and down: none given
    append_le(bitmap, 0, 4);
    append_le(bitmap, 0, 4);  // colours used, important: no palette
    append_le(bitmap, 0, 4);
    bitmap.reserve(bitmap.size() + std::size_t{picture.width} * picture.height * 4);
    for (std::uint32_t row = picture.height; row-- > 0;) {
        const std::uint8_t* pixel = picture.rgba.data() + std::size_t{row} * picture.width * 4;
        for (std::uint32_t x = 0; x < picture.width; ++x, pixel += 4) {
            const std::uint8_t alpha = pixel[3];
            bitmap += static_cast<char>(over_background(pixel[2], alpha, kSplashBackground[2]));
            bitmap += static_cast<char>(over_background(pixel[1], alpha, kSplashBackground[1]));
            bitmap += static_cast<char>(over_background(pixel[0], alpha, kSplashBackground[0]));
            bitmap += static_cast<char>(0xFF);
        }
    }
    return bitmap;
}

std::string splash_bitmap_from_file_bytes(std::string_view file, const std::filesystem::path& source) {
    if (looks_like_png(file)) return splash_bitmap(decode_png(file, source));
    if (looks_like_bmp(file)) return splash_bitmap(decode_bmp(file, source));
    throw PackError("splash image is neither a BMP nor a PNG image", source);
}

}  // namespace tarnwick::pack
