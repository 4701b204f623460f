#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "source_file.h"

namespace tarnwick::pack {

// Collects every file of app_dir in payload order, the module first.
// module_arg is a name at app_dir's root, or a path that resolves to a file
// directly inside app_dir. Anything Windows could not hold, non-regular
// files, symbolic links and unreadable files throw a PackError naming the
// file.
std::vector<SourceFile> collect_app_files(const std::filesystem::path& app_dir,
                                          const std::string& module_arg);

}  // namespace tarnwick::pack
