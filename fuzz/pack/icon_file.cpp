// The .ico reader ('exe --icon'), any bytes. An icon that is accepted has
// each image's bytes as they lie in the file, and gives an icon group of one
// entry per image; it passes as a default icon exactly when it has a 32-bit
// image of every size the default icon carries.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "icon_file.h"
#include "pack_error.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;
using tarnwick::fuzz::ExactBytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ExactBytes file(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<IconImage> images;
    if (!accepts<PackError>([&] { images = read_icon(file.view(), "fuzz.ico"); })) return 0;

    bool all_sizes = true;
    for (std::uint32_t wanted : kIconSizes) {
        bool found = false;
        for (const IconImage& image : images) {
            found = found || (image.width == wanted && image.height == wanted && image.bits == 32);
        }
        all_sizes = all_sizes && found;
    }
    const bool default_icon = accepts<PackError>([&] { check_default_icon(images, "fuzz.ico"); });
    FUZZ_CHECK(default_icon == all_sizes, "the default icon's check disagrees with the sizes it holds");
    for (const IconImage& image : images) {
        FUZZ_CHECK(image.directory_entry.size() == 12, "an image's directory entry of another size");
        FUZZ_CHECK(!image.data.empty() && file.view().find(image.data) != std::string_view::npos,
                   "an image whose bytes are not the file's");
    }
    FUZZ_CHECK(icon_group(images, 1).size() == 6 + 14 * images.size(), "an icon group of another size");
    return 0;
}
