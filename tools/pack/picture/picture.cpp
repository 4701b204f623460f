#include "picture.h"

#include <string>

#include "pack_error.h"

namespace tarnwick::pack {

void check_picture_size(std::uint64_t width, std::uint64_t height, const std::filesystem::path& source) {
    if (width > kMaxPictureWidth || height > kMaxPictureHeight) {
        throw PackError("splash image is " + std::to_string(width) + "x" + std::to_string(height) +
                            " pixels; at most " + std::to_string(kMaxPictureWidth) + "x" +
                            std::to_string(kMaxPictureHeight),
                        source);
    }
}

}  // namespace tarnwick::pack
