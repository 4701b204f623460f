#include "file_contents.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pack_error.h"

namespace tarnwick::pack {

std::string read_file_contents(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw PackError("is a directory", path);
    std::ifstream input(path, std::ios::binary);
    if (!input) throw PackError(std::string("cannot open file (") + std::strerror(errno) + ")", path);
    std::ostringstream contents;
    contents << input.rdbuf();
    if (input.bad()) throw PackError("cannot read file", path);
    return std::move(contents).str();
}

}  // namespace tarnwick::pack
