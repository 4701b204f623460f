#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::pack {

// Little-endian fields of PE/COFF structures in a byte string. The callers
// check the bounds before they read or write.
inline std::uint64_t get_le(std::string_view bytes, std::size_t offset, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

inline void put_le(std::string& bytes, std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void append_le(std::string& bytes, std::uint64_t value, int width) {
    bytes.append(static_cast<std::size_t>(width), '\0');
    put_le(bytes, bytes.size() - width, value, width);
}

inline std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

inline void pad_to(std::string& bytes, std::size_t alignment) {
    bytes.resize(align_up(bytes.size(), alignment), '\0');
}

}  // namespace tarnwick::pack
