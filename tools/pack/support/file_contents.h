#pragma once

#include <filesystem>
#include <string>

namespace tarnwick::pack {

// The whole file; throws a PackError naming it when it cannot be read.
std::string read_file_contents(const std::filesystem::path& path);

}  // namespace tarnwick::pack
