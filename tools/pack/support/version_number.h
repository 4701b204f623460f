#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::pack {

using VersionNumber = std::array<std::uint16_t, 4>;

// "A.B.C.D" with four decimal integers 0..65535; nullopt otherwise.
std::optional<VersionNumber> parse_version_number(std::string_view text);

std::string format_version_number(const VersionNumber& version);

}  // namespace tarnwick::pack
