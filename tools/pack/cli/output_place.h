#pragma once

#include <filesystem>

namespace tarnwick::pack {

// Throws a PackError naming the output when it would be written into the
// application folder or below it: the scan would meet its temporary file
// and the next pack would carry the launcher inside itself. The folders
// are compared as the system resolves them (links, "..", letter case on
// Windows). A folder that does not exist is left to the scan to name.
void refuse_output_inside(const std::filesystem::path& output, const std::filesystem::path& app_dir);

}  // namespace tarnwick::pack
