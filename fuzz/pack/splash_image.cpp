// The splash image readers ('exe --splash'), any bytes: the PNG reader with
// its inflate and the BMP reader, as the packer picks them by the first
// bytes. An accepted image is within the window's limit and gives the
// bitmap resource of its size, every pixel opaque after compositing.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "pack_error.h"
#include "picture.h"
#include "splash_bitmap.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;
using tarnwick::fuzz::ExactBytes;

namespace {

std::uint32_t field(const std::string& bitmap, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bitmap[at + i]);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ExactBytes file(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string bitmap;
    if (!accepts<PackError>([&] { bitmap = splash_bitmap_from_file_bytes(file.view(), "fuzz.img"); })) return 0;

    FUZZ_CHECK(bitmap.size() >= 40, "a bitmap shorter than its header");
    const std::uint32_t width = field(bitmap, 4);
    const std::uint32_t height = field(bitmap, 8);
    FUZZ_CHECK(width >= 1 && width <= kMaxPictureWidth && height >= 1 && height <= kMaxPictureHeight,
               "an accepted image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
    FUZZ_CHECK(bitmap.size() == 40 + std::size_t{width} * height * 4, "a bitmap whose size is not its pixels'");
    for (std::size_t at = 40 + 3; at < bitmap.size(); at += 4) {
        FUZZ_CHECK(static_cast<unsigned char>(bitmap[at]) == 0xFF, "a pixel of the bitmap that is not opaque");
    }
    return 0;
}
