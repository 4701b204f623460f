// Debian's libpng as the reference for the packer's PNG reader: decodes
// each PNG named on the command line as 8-bit RGBA (every transformation
// libpng has for it: palette and low depths expanded, the tRNS chunk made
// into alpha, 16-bit samples scaled with rounding, grey made RGB, an opaque
// alpha added) and prints "WIDTH HEIGHT" and then the pixels as hex, one
// line per row.
#include <png.h>

#include <cstdio>
#include <vector>

namespace {

bool decode(const char* name) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    std::vector<png_byte> pixels(std::size_t{width} * height * 4);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + std::size_t{y} * width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    std::printf("%u %u\n", width, height);
    for (png_uint_32 y = 0; y < height; ++y) {
        for (std::size_t i = 0; i < std::size_t{width} * 4; ++i) std::printf("%02x", rows[y][i]);
        std::printf("\n");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!decode(argv[i])) {
            std::fprintf(stderr, "libpng cannot read %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
