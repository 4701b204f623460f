#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "version_number.h"

namespace tarnwick::pack {

// A string literal for GNU as: quoted, with \ and " escaped.
std::string assembler_string(std::string_view text);

// A string literal for a resource script: quoted, " doubled and \ escaped.
// Control characters cannot be expressed and must be refused beforehand.
std::string resource_string(std::string_view text);

// The assembly that places the blob in .rdata next to its size and the
// version text; the launcher refers to the three symbols defined here.
std::string payload_assembly(std::string_view blob_path, std::uint64_t blob_size, std::u16string_view version_text);

struct ResourceSettings {
    std::string icon_path;
    std::string manifest_path;
    std::string name;  // UTF-8; the script is read with code page 65001
    VersionNumber version{};
};

// The icon, the manifest and the version block of the executable.
std::string resource_script(const ResourceSettings& settings);

}  // namespace tarnwick::pack
