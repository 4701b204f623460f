#include "png_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pack_error.h"
#include "zlib_inflate.h"

namespace tarnwick::pack {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC

enum Colour : unsigned { kGrey = 0, kTruecolour = 2, kIndexed = 3, kGreyAlpha = 4, kTruecolourAlpha = 6 };

// Adam7: where each pass starts and how far apart its pixels lie.
struct Pass {
    std::uint32_t column, row, column_step, row_step;
};
constexpr std::array<Pass, 7> kAdam7 = {{
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
constexpr Pass kWholeImage = {0, 0, 1, 1};

std::uint32_t get_be(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::uint32_t crc32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char byte : bytes) crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::uint8_t paeth(int left, int up, int up_left) {
    const int estimate = left + up - up_left;
    const int to_left = std::abs(estimate - left);
    const int to_up = std::abs(estimate - up);
    const int to_up_left = std::abs(estimate - up_left);
    if (to_left <= to_up && to_left <= to_up_left) return static_cast<std::uint8_t>(left);
    return static_cast<std::uint8_t>(to_up <= to_up_left ? up : up_left);
}

class PngReader {
public:
    PngReader(std::string_view file, const std::filesystem::path& source) : file_(file), source_(source) {}

    Picture read() {
        if (!looks_like_png(file_)) throw PackError("not a PNG image (no PNG signature)", source_);
        read_chunks();
        picture_.width = width_;
        picture_.height = height_;
        picture_.rgba.assign(std::size_t{width_} * height_ * 4, 0);
        const std::string raw = decompress();
        std::size_t offset = 0;
        for_each_pass([&](const Pass& pass) { offset = read_pass(raw, offset, pass); });
        return std::move(picture_);
    }

private:
    [[noreturn]] void damaged(const std::string& reason) const {
        throw PackError("damaged PNG image: " + reason, source_);
    }

    void read_chunks() {
        enum { before_data, in_data, after_data } data = before_data;
        bool seen_header = false;
        for (std::size_t at = kSignature.size();;) {
            if (file_.size() - at < kChunkOverhead) damaged("it ends before its IEND chunk (the file is truncated)");
            const std::uint32_t length = get_be(file_, at, 4);
            const std::string_view type = file_.substr(at + 4, 4);
            if (!std::all_of(type.begin(), type.end(), is_letter)) {
                damaged("the chunk at byte " + std::to_string(at) + " has no valid type");
            }
            const std::string name = "'" + std::string(type) + "' at byte " + std::to_string(at);
            if (length > kMaxChunkLength) damaged("chunk " + name + " claims more bytes than a chunk can hold");
            if (file_.size() - at - kChunkOverhead < length) {
                damaged("chunk " + name + " runs past the end of the file (the file is truncated)");
            }
            if (crc32(file_.substr(at + 4, 4 + length)) != get_be(file_, at + 8 + length, 4)) {
                damaged("chunk " + name + " fails its CRC check");
            }
            const std::string_view body = file_.substr(at + 8, length);
            at += kChunkOverhead + length;

            if (!seen_header && type != "IHDR") damaged("it does not begin with an IHDR chunk");
            if (type == "IHDR") {
                if (seen_header) damaged("a second IHDR chunk");
                read_header(body);
                seen_header = true;
            } else if (type == "PLTE") {
                if (data != before_data) damaged("a PLTE chunk after the image data");
                read_palette(body);
            } else if (type == "tRNS") {
                if (data != before_data) damaged("a tRNS chunk after the image data");
                read_transparency(body);
            } else if (type == "IDAT") {
                if (data == after_data) damaged("IDAT chunks that do not follow each other");
                if (colour_ == kIndexed && palette_.empty()) damaged("a palette image without a PLTE chunk");
                data = in_data;
                compressed_ += body;
                continue;
            } else if (type == "IEND") {
                if (length != 0) damaged("an IEND chunk that holds data");
                break;
            } else if (type[0] >= 'A' && type[0] <= 'Z') {
                throw PackError("PNG image with the critical chunk '" + std::string(type) +
                                    "', which the packer does not know",
                                source_);
            }
            if (data == in_data) data = after_data;
        }
        if (data == before_data) damaged("it has no IDAT chunk");
    }

    void read_header(std::string_view body) {
        if (body.size() != 13) damaged("an IHDR chunk of " + std::to_string(body.size()) + " bytes, not 13");
        width_ = get_be(body, 0, 4);
        height_ = get_be(body, 4, 4);
        depth_ = static_cast<unsigned char>(body[8]);
        colour_ = static_cast<unsigned char>(body[9]);
        if (width_ == 0 || height_ == 0 || width_ > kMaxChunkLength || height_ > kMaxChunkLength) {
            damaged("a size of " + std::to_string(width_) + "x" + std::to_string(height_) +
                    " pixels (each side must be 1 to 2^31-1)");
        }
        const auto depth_allowed = [&](std::initializer_list<unsigned> depths) {
            return std::find(depths.begin(), depths.end(), depth_) != depths.end();
        };
        bool allowed = false;
        switch (colour_) {
        case kGrey: channels_ = 1; allowed = depth_allowed({1, 2, 4, 8, 16}); break;
        case kTruecolour: channels_ = 3; allowed = depth_allowed({8, 16}); break;
        case kIndexed: channels_ = 1; allowed = depth_allowed({1, 2, 4, 8}); break;
        case kGreyAlpha: channels_ = 2; allowed = depth_allowed({8, 16}); break;
        case kTruecolourAlpha: channels_ = 4; allowed = depth_allowed({8, 16}); break;
        default: damaged("colour type " + std::to_string(colour_) + ", which PNG does not define");
        }
        if (!allowed) {
            damaged("bit depth " + std::to_string(depth_) + ", which colour type " + std::to_string(colour_) +
                    " does not allow");
        }
        if (body[10] != 0) damaged("compression method " + std::to_string(static_cast<unsigned char>(body[10])));
        if (body[11] != 0) damaged("filter method " + std::to_string(static_cast<unsigned char>(body[11])));
        if (static_cast<unsigned char>(body[12]) > 1) {
            damaged("interlace method " + std::to_string(static_cast<unsigned char>(body[12])));
        }
        interlaced_ = body[12] == 1;
        check_picture_size(width_, height_, source_);
    }

    void read_palette(std::string_view body) {
        if (colour_ == kGrey || colour_ == kGreyAlpha) damaged("a PLTE chunk in a greyscale image");
        if (seen_palette_) damaged("a second PLTE chunk");
        if (seen_transparency_) damaged("a PLTE chunk after tRNS");
        seen_palette_ = true;
        const std::size_t entries = body.size() / 3;
        if (body.size() % 3 != 0 || entries == 0 || entries > 256) {
            damaged("a PLTE chunk of " + std::to_string(body.size()) + " bytes");
        }
        if (colour_ != kIndexed) return;  // a suggested palette for a truecolour image
        if (entries > (std::size_t{1} << depth_)) {
            damaged("a palette of " + std::to_string(entries) + " entries for " + std::to_string(depth_) +
                    "-bit indices");
        }
        for (std::size_t i = 0; i < entries; ++i) {
            palette_.push_back({static_cast<std::uint8_t>(body[3 * i]), static_cast<std::uint8_t>(body[3 * i + 1]),
                                static_cast<std::uint8_t>(body[3 * i + 2]), 0xFF});
        }
    }

    void read_transparency(std::string_view body) {
        if (seen_transparency_) damaged("a second tRNS chunk");
        seen_transparency_ = true;
        switch (colour_) {
        case kGrey:
        case kTruecolour:
            if (body.size() != 2 * channels_) {
                damaged("a tRNS chunk of " + std::to_string(body.size()) + " bytes for colour type " +
                        std::to_string(colour_));
            }
            // A key's bits above the image's depth are not part of it:
            // only the low ones are compared, as PNG decoders do.
            for (unsigned c = 0; c < channels_; ++c) key_[c] = get_be(body, 2 * c, 2) & ((1u << depth_) - 1);
            has_key_ = true;
            break;
        case kIndexed:
            if (palette_.empty()) damaged("a tRNS chunk before PLTE");
            if (body.size() > palette_.size()) damaged("a tRNS chunk with more entries than the palette");
            for (std::size_t i = 0; i < body.size(); ++i) palette_[i][3] = static_cast<std::uint8_t>(body[i]);
            break;
        default:
            break;  // the image carries an alpha channel of its own
        }
    }

    template <typename Action>
    void for_each_pass(Action action) const {
        if (!interlaced_) return action(kWholeImage);
        for (const Pass& pass : kAdam7) action(pass);
    }

    std::uint32_t pass_width(const Pass& pass) const {
        return width_ > pass.column ? (width_ - pass.column + pass.column_step - 1) / pass.column_step : 0;
    }
    std::uint32_t pass_height(const Pass& pass) const {
        return height_ > pass.row ? (height_ - pass.row + pass.row_step - 1) / pass.row_step : 0;
    }
    std::size_t row_bytes(std::uint32_t pixels) const { return (std::size_t{pixels} * depth_ * channels_ + 7) / 8; }

    // The filtered rows of every pass, each with its filter-type byte.
    std::string decompress() const {
        std::size_t size = 0;
        for_each_pass([&](const Pass& pass) {
            const std::uint32_t width = pass_width(pass);
            const std::uint32_t height = pass_height(pass);
            if (width != 0 && height != 0) size += std::size_t{height} * (1 + row_bytes(width));
        });
        try {
            return inflate_zlib(compressed_, size);
        } catch (const PackError& error) {
            throw PackError(std::string("damaged PNG image data: ") + error.what(), source_);
        }
    }

    std::size_t read_pass(const std::string& raw, std::size_t offset, const Pass& pass) {
        const std::uint32_t width = pass_width(pass);
        const std::uint32_t height = pass_height(pass);
        if (width == 0 || height == 0) return offset;  // an empty pass has no rows, not even filter bytes
        const std::size_t length = row_bytes(width);
        const std::size_t step = std::max<std::size_t>(1, depth_ * channels_ / 8);  // bytes per pixel, for the filters
        std::vector<std::uint8_t> previous(length, 0);
        std::vector<std::uint8_t> row(length);
        for (std::uint32_t y = 0; y < height; ++y) {
            const auto filter = static_cast<unsigned char>(raw[offset]);
            std::copy(raw.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                      raw.begin() + static_cast<std::ptrdiff_t>(offset + 1 + length), row.begin());
            offset += 1 + length;
            unfilter(filter, row, previous, step, pass.row + y * pass.row_step);
            for (std::uint32_t x = 0; x < width; ++x) {
                put_pixel(row.data(), x, pass.column + x * pass.column_step, pass.row + y * pass.row_step);
            }
            std::swap(previous, row);
        }
        return offset;
    }

    void unfilter(unsigned filter, std::vector<std::uint8_t>& row, const std::vector<std::uint8_t>& previous,
                  std::size_t step, std::uint32_t image_row) const {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int left = i >= step ? row[i - step] : 0;
            const int up = previous[i];
            const int up_left = i >= step ? previous[i - step] : 0;
            switch (filter) {
            case 0: break;
            case 1: row[i] = static_cast<std::uint8_t>(row[i] + left); break;
            case 2: row[i] = static_cast<std::uint8_t>(row[i] + up); break;
            case 3: row[i] = static_cast<std::uint8_t>(row[i] + (left + up) / 2); break;
            case 4: row[i] = static_cast<std::uint8_t>(row[i] + paeth(left, up, up_left)); break;
            default:
                damaged("filter type " + std::to_string(filter) + " on row " + std::to_string(image_row) +
                        ", which PNG does not define");
            }
        }
    }

    unsigned sample(const std::uint8_t* row, std::size_t index) const {
        switch (depth_) {
        case 16: return static_cast<unsigned>(row[2 * index] << 8 | row[2 * index + 1]);
        case 8: return row[index];
        default: {
            const std::size_t bit = index * depth_;
            return (row[bit / 8] >> (8 - depth_ - bit % 8)) & ((1u << depth_) - 1);
        }
        }
    }

    // A sample of any depth as 8 bits, rounded.
    std::uint8_t to_8_bits(unsigned value) const {
        const unsigned largest = (1u << depth_) - 1;
        return static_cast<std::uint8_t>((value * 255 + largest / 2) / largest);
    }

    void put_pixel(const std::uint8_t* row, std::uint32_t index, std::uint32_t x, std::uint32_t y) {
        std::array<unsigned, 4> s{};
        for (unsigned c = 0; c < channels_; ++c) s[c] = sample(row, std::size_t{index} * channels_ + c);
        std::array<std::uint8_t, 4> pixel{};
        switch (colour_) {
        case kGrey:
            pixel = {to_8_bits(s[0]), to_8_bits(s[0]), to_8_bits(s[0]),
                     static_cast<std::uint8_t>(has_key_ && s[0] == key_[0] ? 0 : 0xFF)};
            break;
        case kTruecolour: {
            const bool clear = has_key_ && s[0] == key_[0] && s[1] == key_[1] && s[2] == key_[2];
            pixel = {to_8_bits(s[0]), to_8_bits(s[1]), to_8_bits(s[2]), static_cast<std::uint8_t>(clear ? 0 : 0xFF)};
            break;
        }
        case kIndexed:
            if (s[0] >= palette_.size()) {
                damaged("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") has index " +
                        std::to_string(s[0]) + ", beyond the palette's " + std::to_string(palette_.size()) +
                        " entries");
            }
            pixel = palette_[s[0]];
            break;
        case kGreyAlpha: pixel = {to_8_bits(s[0]), to_8_bits(s[0]), to_8_bits(s[0]), to_8_bits(s[1])}; break;
        default: pixel = {to_8_bits(s[0]), to_8_bits(s[1]), to_8_bits(s[2]), to_8_bits(s[3])}; break;
        }
        std::copy(pixel.begin(), pixel.end(), picture_.rgba.begin() + (std::size_t{y} * width_ + x) * 4);
    }

    std::string_view file_;
    const std::filesystem::path& source_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    unsigned depth_ = 0;
    unsigned colour_ = 0;
    unsigned channels_ = 0;
    bool interlaced_ = false;
    bool seen_palette_ = false;
    bool seen_transparency_ = false;
    std::vector<std::array<std::uint8_t, 4>> palette_;
    bool has_key_ = false;
    std::array<unsigned, 3> key_{};
    std::string compressed_;
    Picture picture_;
};

}  // namespace

bool looks_like_png(std::string_view file) { return file.substr(0, kSignature.size()) == kSignature; }

Picture decode_png(std::string_view file, const std::filesystem::path& source) {
    return PngReader(file, source).read();
}

}  // namespace tarnwick::pack
