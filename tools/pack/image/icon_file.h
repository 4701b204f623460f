#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::pack {

struct IconImage {
    std::string directory_entry;  // the file's 16-byte entry, minus its offset
    std::string data;             // PNG or DIB bytes
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits = 0;
};

// The default icon's group holds 32-bit images of these sizes; an icon of
// the user's, or the program's own, is taken as it is.
inline constexpr std::uint32_t kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The images of an .ico file's bytes, in file order, any sizes and depths:
// each a PNG or a DIB (BITMAPINFOHEADER), lying inside the file. Throws a
// PackError naming path when they are not a valid .ico.
std::vector<IconImage> read_icon(std::string_view file, const std::filesystem::path& path);

// Throws a PackError naming path unless images hold a 32-bit image of each
// of kIconSizes: the runtime's default icon always does.
void check_default_icon(const std::vector<IconImage>& images, const std::filesystem::path& path);

// The same as read_icon for the file at path.
std::vector<IconImage> read_icon_file(const std::filesystem::path& path);

// The RT_GROUP_ICON data for images given resource ids first_id, first_id + 1, ...
std::string icon_group(const std::vector<IconImage>& images, std::uint16_t first_id);

}  // namespace tarnwick::pack
