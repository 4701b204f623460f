#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::pack {

// Runs a program (searched on PATH) in working_dir, with its standard output
// and error collected. A start failure or a non-zero exit throws a PackError
// that carries the command line and everything the program printed.
void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& working_dir);

}  // namespace tarnwick::pack
