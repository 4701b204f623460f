#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace tarnwick::fuzz {

void finding(const std::string& what) {
    std::fprintf(stderr, "\n== finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

ExactBytes::ExactBytes(std::string_view bytes) : data_(new char[bytes.size()]), size_(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path made =
            std::filesystem::temp_directory_path() / ("tarnwick-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(made);
        std::filesystem::create_directories(made);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return made;
    }();
    return folder;
}

std::uint8_t FuzzInput::byte() {
    if (bytes_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(bytes_[0]);
    bytes_.remove_prefix(1);
    return value;
}

std::uint16_t FuzzInput::u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
}

std::uint32_t FuzzInput::u32() {
    const std::uint32_t low = u16();
    return low | (static_cast<std::uint32_t>(u16()) << 16);
}

std::uint64_t FuzzInput::in_range(std::uint64_t low, std::uint64_t high) {
    const std::uint64_t span = high - low + 1;
    return low + (span == 0 ? u32() : u32() % span);
}

std::string_view FuzzInput::take(std::size_t n) {
    const std::string_view taken = bytes_.substr(0, n);
    bytes_.remove_prefix(taken.size());
    return taken;
}

}  // namespace tarnwick::fuzz
