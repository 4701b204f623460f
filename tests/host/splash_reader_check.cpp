// The splash image readers on files named on the command line, built with
// the address and undefined-behaviour sanitizers (CMakeLists.txt): a read
// outside a file's bytes or any undefined behaviour ends the program. Each
// file's bytes lie in a block of exactly their size, so that a read past
// the last one meets the sanitizer's guard. One line per file:
// "ok WIDTHxHEIGHT", or "refused: MESSAGE".
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "pack_error.h"
#include "splash_bitmap.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream input(argv[i], std::ios::binary);
        if (!input.is_open()) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            return 2;
        }
        const std::string contents((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        const std::unique_ptr<char[]> exact(new char[contents.size()]);
        std::copy(contents.begin(), contents.end(), exact.get());
        try {
            const std::string bitmap = tarnwick::pack::splash_bitmap_from_file_bytes(
                std::string_view(exact.get(), contents.size()), argv[i]);
            // The header's width and height, as the launcher reads them.
            const auto field = [&](std::size_t at) {
                return static_cast<unsigned>(static_cast<unsigned char>(bitmap[at]) |
                                             static_cast<unsigned char>(bitmap[at + 1]) << 8);
            };
            std::printf("ok %ux%u %zu\n", field(4), field(8), bitmap.size());
        } catch (const tarnwick::pack::PackError& error) {
            std::printf("refused: %s\n", error.what());
        }
    }
    return 0;
}
