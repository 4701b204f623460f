#pragma once

#include <filesystem>
#include <string>

namespace tarnwick::pack {

// The name of the file that --module names, a regular file at the root of
// app_dir (not a link). "/" and "\" separate its parts alike on Linux and
// on Windows. It is taken relative to app_dir, or as given when that
// reaches a file whose folder is app_dir (an absolute path, or one
// relative to the current folder). Throws a PackError saying what is wrong.
std::filesystem::path module_name_in_folder(const std::filesystem::path& app_dir, const std::string& module_arg);

}  // namespace tarnwick::pack
