#include "icon_file.h"

#include <string_view>

#include "file_contents.h"
#include "pack_error.h"
#include "pe_bytes.h"

namespace tarnwick::pack {

namespace {

constexpr std::size_t kDirectorySize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::uint32_t get_be32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// Width, height and bits per pixel from the image itself: a PNG's IHDR
// chunk or a DIB's BITMAPINFOHEADER (whose height counts the mask too).
bool measure_image(IconImage& image) {
    const std::string_view data = image.data;
    if (data.substr(0, kPngSignature.size()) == kPngSignature) {
        // The 8-byte signature and the 25-byte IHDR chunk (length, type, 13 data bytes, CRC) make
        // 33, which covers every field read below.
        if (data.size() < 33 || data.substr(12, 4) != "IHDR") return false;
        image.width = get_be32(data, 16);
        image.height = get_be32(data, 20);
        const unsigned depth = static_cast<unsigned char>(data[24]);
        const unsigned colour = static_cast<unsigned char>(data[25]);
        // Colour types 6, 2 and 4 are RGBA, RGB and grey with alpha; at depth 8, type 6 gives the
        // 32 bits that read_icon_file() looks for.
        const unsigned channels = colour == 6 ? 4 : colour == 2 ? 3 : colour == 4 ? 2 : 1;
        image.bits = depth * channels;
        return true;
    }
    if (data.size() < 40 || get_le(data, 0, 4) != 40) return false;
    image.width = static_cast<std::uint32_t>(get_le(data, 4, 4));
    // A 32-pixel icon stores 64 here.
    image.height = static_cast<std::uint32_t>(get_le(data, 8, 4)) / 2;
    image.bits = static_cast<std::uint32_t>(get_le(data, 14, 2));
    return true;
}

}  // namespace

std::vector<IconImage> read_icon(std::string_view file, const std::filesystem::path& path) {
    auto invalid = [&](const std::string& what) { return PackError("not a valid .ico file: " + what, path); };
    if (file.size() < kDirectorySize || get_le(file, 0, 2) != 0 || get_le(file, 2, 2) != 1) {
        throw invalid("no icon directory");
    }
    const std::size_t count = get_le(file, 4, 2);
    if (count == 0 || kDirectorySize + count * kEntrySize > file.size()) throw invalid("no or truncated image entries");

    std::vector<IconImage> images;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kDirectorySize + i * kEntrySize;
        const std::uint64_t size = get_le(file, entry + 8, 4);
        const std::uint64_t offset = get_le(file, entry + 12, 4);
        if (size == 0 || offset + size > file.size()) throw invalid("image " + std::to_string(i + 1) + " lies outside the file");
        IconImage image;
        image.directory_entry = std::string(file.substr(entry, 12));
        image.data = std::string(file.substr(offset, size));
        if (!measure_image(image)) throw invalid("image " + std::to_string(i + 1) + " is neither PNG nor DIB");
        images.push_back(std::move(image));
    }
    return images;
}

void check_default_icon(const std::vector<IconImage>& images, const std::filesystem::path& path) {
    for (std::uint32_t wanted : kIconSizes) {
        bool found = false;
        for (const IconImage& image : images) {
            found = found || (image.width == wanted && image.height == wanted && image.bits == 32);
        }
        if (!found) {
            const std::string size = std::to_string(wanted);
            throw PackError("the runtime's default icon lacks a 32-bit " + size + "x" + size +
                                " image (needed: 16, 24, 32, 48, 64, 128, 256)",
                            path);
        }
    }
}

std::vector<IconImage> read_icon_file(const std::filesystem::path& path) {
    return read_icon(read_file_contents(path), path);
}

std::string icon_group(const std::vector<IconImage>& images, std::uint16_t first_id) {
    std::string group;
    append_le(group, 0, 2);
    append_le(group, 1, 2);
    append_le(group, images.size(), 2);
    for (std::size_t i = 0; i < images.size(); ++i) {
        group += images[i].directory_entry;  // width, height, colours, reserved, planes, bit count, size
        // The id takes 2 bytes where the file has a 4-byte offset, so a group entry is 14 bytes
        // long and not 16.
        append_le(group, first_id + i, 2);
    }
    return group;
}

}  // namespace tarnwick::pack
