#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::pack {

// Strict conversion: overlong forms, encoded surrogates and truncated
// sequences give nullopt.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

bool has_unpaired_surrogate(std::u16string_view text);

// Folds letter case so that names Windows treats as the same compare equal.
std::u16string fold_case(std::u16string_view text);

}  // namespace tarnwick::pack
