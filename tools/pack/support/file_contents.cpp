#include "file_contents.h"

#include "pack_error.h"
#include "platform.h"

namespace tarnwick::pack {

std::string read_file_contents(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw PackError("is a directory", path);
    // The platform's reader: its errors carry the system's reason.
    FileReader input(path, FileReader::Links::follow);
    std::string contents;
    char buffer[1 << 16];
    for (std::size_t got; (got = input.read(buffer, sizeof buffer)) > 0;) contents.append(buffer, got);
    return contents;
}

}  // namespace tarnwick::pack
