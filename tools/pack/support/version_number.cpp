#include "version_number.h"

namespace tarnwick::pack {

std::optional<VersionNumber> parse_version_number(std::string_view text) {
    VersionNumber version{};
    std::size_t part = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('.', start);
        const std::string_view digits = text.substr(start, end == std::string_view::npos ? end : end - start);
        // Refuses a fifth part, an empty one as in 1..2.3, and more than five digits; five reach
        // 99999 at most, so value cannot overflow.
        if (part == version.size() || digits.empty() || digits.size() > 5) return std::nullopt;
        std::uint32_t value = 0;
        for (char digit : digits) {
            if (digit < '0' || digit > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        }
        // 70000, for one, passes the digit count and is stopped here.
        if (value > 0xFFFF) return std::nullopt;
        version[part++] = static_cast<std::uint16_t>(value);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (part != version.size()) return std::nullopt;
    return version;
}

std::string format_version_number(const VersionNumber& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
           std::to_string(version[3]);
}

}  // namespace tarnwick::pack
