#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::pack {

// The launcher's entry path buffer holds 1,024 units with the terminator.
inline constexpr std::size_t kMaxEntryPathUnits = 1023;

// Why one file or directory name cannot exist on Windows, or nullopt.
std::optional<std::string> name_problem(std::u16string_view name);

// Why a "\"-separated entry path cannot be written safely below a run
// directory on Windows, or nullopt. Used both when packing and when reading
// a payload from elsewhere.
std::optional<std::string> entry_path_problem(std::u16string_view path);

// Windows holds no file or directory name of more than 255 UTF-16 units.
inline constexpr std::size_t kMaxNameUnits = 255;

// Why a "\"-separated entry path holds a name too long for Windows, or
// nullopt. Apart from entry_path_problem, whose rules the launcher's reader
// shares: a launcher meets such a name only when it creates it, and fails
// there. A folder scanned on Linux or Windows has no such name.
std::optional<std::string> entry_name_length_problem(std::u16string_view path);

}  // namespace tarnwick::pack
