#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::pack {

inline constexpr std::uint16_t kResourceBitmap = 2;
inline constexpr std::uint16_t kResourceIcon = 3;
inline constexpr std::uint16_t kResourceIconGroup = 14;
inline constexpr std::uint16_t kResourceVersion = 16;
inline constexpr std::uint16_t kResourceManifest = 24;
inline constexpr std::uint16_t kLanguageUsEnglish = 0x0409;

struct Resource {
    std::uint16_t type = 0;
    std::uint16_t id = 0;
    std::uint16_t language = kLanguageUsEnglish;
    std::string data;
};

// The contents of a .rsrc section placed at section_rva: the three-level
// directory tree (type, id, language; ids only, in ascending order), the
// data entries, then each resource's data on an 8-byte boundary.
std::string resource_section(std::vector<Resource> resources, std::uint32_t section_rva);

}  // namespace tarnwick::pack
