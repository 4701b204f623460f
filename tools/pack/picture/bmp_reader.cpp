#include "bmp_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pack_error.h"

namespace tarnwick::pack {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER; the versions after it only add fields
constexpr std::size_t kMasksOffset = kFileHeaderSize + kInfoHeaderSize;  // after the header, or in V2 and later
constexpr std::size_t kAlphaMaskOffset = kMasksOffset + 12;              // V3 and later

enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitFields = 6,
    kCmyk = 11,
    kCmykRle8 = 12,
    kCmykRle4 = 13,
};

std::uint32_t get_le32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint16_t get_le16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// One colour channel of a bit-field pixel: where its bits lie and how many.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    std::uint8_t of(std::uint32_t pixel, std::uint8_t when_absent) const {
        if (bits == 0) return when_absent;
        const std::uint64_t largest = (std::uint64_t{1} << bits) - 1;
        const std::uint64_t value = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((value * 255 + largest / 2) / largest);
    }
};

class BmpReader {
public:
    BmpReader(std::string_view file, const std::filesystem::path& source) : file_(file), source_(source) {}

    Picture read() {
        if (!looks_like_bmp(file_)) throw PackError("not a BMP image (no \"BM\" at its start)", source_);
        read_headers();
        Picture picture;
        picture.width = width_;
        picture.height = height_;
        picture.rgba.resize(std::size_t{width_} * height_ * 4);
        for (std::uint32_t y = 0; y < height_; ++y) {
            const std::size_t stored_row = top_down_ ? y : height_ - 1 - y;
            const std::string_view row = file_.substr(pixels_ + stored_row * stride_, stride_);
            for (std::uint32_t x = 0; x < width_; ++x) {
                const std::array<std::uint8_t, 4> pixel = pixel_at(row, x, y);
                std::copy(pixel.begin(), pixel.end(), picture.rgba.begin() + (std::size_t{y} * width_ + x) * 4);
            }
        }
        return picture;
    }

private:
    [[noreturn]] void damaged(const std::string& reason) const {
        throw PackError("damaged BMP image: " + reason, source_);
    }
    [[noreturn]] void unsupported(const std::string& what) const {
        throw PackError(what + " is not supported (only uncompressed BMP images are)", source_);
    }

    void read_headers() {
        if (file_.size() < kFileHeaderSize + 4) damaged("the file ends inside its headers");
        const std::uint32_t header_size = get_le32(file_, kFileHeaderSize);
        switch (header_size) {
        case 12: unsupported("an OS/2 1.x BMP (12-byte header)");
        case 16:
        case 64: unsupported("an OS/2 2.x BMP (" + std::to_string(header_size) + "-byte header)");
        case 40: case 52: case 56: case 108: case 124: break;
        default: damaged("an info header of " + std::to_string(header_size) + " bytes, which no BMP version has");
        }
        if (file_.size() < kFileHeaderSize + header_size) damaged("the file ends inside its headers");

        const auto width = static_cast<std::int32_t>(get_le32(file_, 18));
        const auto height = static_cast<std::int32_t>(get_le32(file_, 22));
        const std::uint16_t planes = get_le16(file_, 26);
        bits_ = get_le16(file_, 28);
        const std::uint32_t compression = get_le32(file_, 30);
        const std::uint32_t colours_used = get_le32(file_, 46);

        switch (compression) {
        case kRgb: case kBitFields: break;
        case kRle8: case kRle4: unsupported("RLE-compressed BMP");
        case kJpeg: unsupported("a BMP holding a JPEG image");
        case kPng: unsupported("a BMP holding a PNG image");
        case kCmyk: case kCmykRle8: case kCmykRle4: unsupported("CMYK BMP");
        case kAlphaBitFields: unsupported("BMP with BI_ALPHABITFIELDS");
        default: unsupported("BMP compression " + std::to_string(compression));
        }
        if (planes != 1) damaged(std::to_string(planes) + " planes, not 1");
        if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32) {
            damaged(std::to_string(bits_) + " bits per pixel");
        }
        if (compression == kBitFields && bits_ != 16 && bits_ != 32) {
            damaged("bit fields for " + std::to_string(bits_) + " bits per pixel (only 16 and 32 have them)");
        }
        if (width <= 0 || height == 0) {
            damaged("a size of " + std::to_string(width) + "x" + std::to_string(height) + " pixels");
        }
        top_down_ = height < 0;
        const std::int64_t rows = top_down_ ? -std::int64_t{height} : height;
        check_picture_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(rows), source_);
        width_ = static_cast<std::uint32_t>(width);
        height_ = static_cast<std::uint32_t>(rows);

        if (bits_ <= 8) {
            read_palette(kFileHeaderSize + header_size, colours_used);
        } else if (compression == kBitFields) {
            bit_fields_ = true;
            if (file_.size() < kMasksOffset + 12) damaged("the file ends inside its colour masks");
            red_ = channel(get_le32(file_, kMasksOffset), "red");
            green_ = channel(get_le32(file_, kMasksOffset + 4), "green");
            blue_ = channel(get_le32(file_, kMasksOffset + 8), "blue");
            // Only the versions from the 56-byte header on have an alpha mask.
            if (header_size >= 56) alpha_ = channel(get_le32(file_, kAlphaMaskOffset), "alpha");
            const std::uint32_t all = red_.mask | green_.mask | blue_.mask | alpha_.mask;
            if ((red_.mask & green_.mask) | (red_.mask & blue_.mask) | (green_.mask & blue_.mask) |
                (alpha_.mask & (red_.mask | green_.mask | blue_.mask))) {
                damaged("colour masks that overlap");
            }
            if (bits_ == 16 && all > 0xFFFF) damaged("colour masks wider than its 16-bit pixels");
        } else if (bits_ == 16) {
            bit_fields_ = true;
            red_ = channel(0x7C00, "red");
            green_ = channel(0x03E0, "green");
            blue_ = channel(0x001F, "blue");
        }

        pixels_ = get_le32(file_, 10);
        stride_ = (std::size_t{width_} * bits_ + 31) / 32 * 4;
        const std::uint64_t end = std::uint64_t{pixels_} + std::uint64_t{stride_} * height_;
        if (pixels_ < kFileHeaderSize + header_size || end > file_.size()) {
            damaged("its pixels, " + std::to_string(stride_ * height_) + " bytes from byte " +
                    std::to_string(pixels_) + ", do not lie within the file of " + std::to_string(file_.size()) +
                    " bytes after its headers");
        }
    }

    void read_palette(std::size_t at, std::uint32_t colours_used) {
        const std::uint32_t largest = std::uint32_t{1} << bits_;
        const std::uint32_t count = colours_used == 0 ? largest : colours_used;
        if (count > largest) {
            damaged("a palette of " + std::to_string(count) + " colours for " + std::to_string(bits_) +
                    "-bit pixels");
        }
        if (file_.size() < at + std::size_t{count} * 4) damaged("the file ends inside its palette");
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t entry = at + std::size_t{i} * 4;  // blue, green, red, reserved
            const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(file_[entry + i]); };
            palette_.push_back({byte(2), byte(1), byte(0), 0xFF});
        }
    }

    Channel channel(std::uint32_t mask, const char* name) const {
        Channel result;
        if (mask == 0) return result;
        result.mask = mask;
        while (((mask >> result.shift) & 1) == 0) ++result.shift;
        while (result.shift + result.bits < 32 && ((mask >> (result.shift + result.bits)) & 1) != 0) ++result.bits;
        const std::uint64_t contiguous = ((std::uint64_t{1} << result.bits) - 1) << result.shift;
        if (contiguous != mask) damaged(std::string("a ") + name + " mask whose bits are not contiguous");
        return result;
    }

    std::array<std::uint8_t, 4> pixel_at(std::string_view row, std::uint32_t x, std::uint32_t y) const {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(row[i]); };
        switch (bits_) {
        case 24: return {byte(3 * x + 2), byte(3 * x + 1), byte(3 * x), 0xFF};
        case 32:
            if (!bit_fields_) {
                return {byte(4 * x + 2), byte(4 * x + 1), byte(4 * x), 0xFF};  // BI_RGB: the fourth byte is reserved
            }
            return from_fields(get_le32(row, 4 * std::size_t{x}));
        case 16: return from_fields(get_le16(row, 2 * std::size_t{x}));
        default: {
            const std::size_t bit = std::size_t{x} * bits_;
            const unsigned index = (byte(bit / 8) >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1);
            if (index >= palette_.size()) {
                damaged("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has index " +
                        std::to_string(index) + ", beyond the palette's " + std::to_string(palette_.size()) +
                        " colours");
            }
            return palette_[index];
        }
        }
    }

    std::array<std::uint8_t, 4> from_fields(std::uint32_t pixel) const {
        return {red_.of(pixel, 0), green_.of(pixel, 0), blue_.of(pixel, 0), alpha_.of(pixel, 0xFF)};
    }

    std::string_view file_;
    const std::filesystem::path& source_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint16_t bits_ = 0;
    bool top_down_ = false;
    std::uint32_t pixels_ = 0;  // where the rows start in the file
    std::size_t stride_ = 0;    // bytes per row, a multiple of 4
    std::vector<std::array<std::uint8_t, 4>> palette_;
    bool bit_fields_ = false;  // 16-bit pixels, or 32-bit ones with BI_BITFIELDS
    Channel red_, green_, blue_, alpha_;
};

}  // namespace

bool looks_like_bmp(std::string_view file) { return file.substr(0, 2) == "BM"; }

Picture decode_bmp(std::string_view file, const std::filesystem::path& source) {
    return BmpReader(file, source).read();
}

}  // namespace tarnwick::pack
