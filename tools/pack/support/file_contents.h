#pragma once

#include <filesystem>
#include <string>

namespace tarnwick::pack {

// The whole file, through a link if it is one (a file the user names);
// throws a PackError naming it when it cannot be read.
std::string read_file_contents(const std::filesystem::path& path);

}  // namespace tarnwick::pack
