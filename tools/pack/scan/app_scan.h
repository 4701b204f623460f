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

// The same with a program (--run) first: program_arg is its path inside
// app_dir, "/" or "\\" between its names, found letter case aside.
std::vector<SourceFile> collect_program_files(const std::filesystem::path& app_dir,
                                              const std::string& program_arg);

}  // namespace tarnwick::pack
