#pragma once

#include <cstddef>
#include <filesystem>

#include "file_stamp.h"

namespace tarnwick::pack {

// A file of the application folder, opened for reading without following a
// symbolic link. Failures throw a PackError naming the file.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Fewer than size bytes only at the end of the file.
    std::size_t read(char* buffer, std::size_t size);

    FileStamp stamp() const { return stamp_of_open_file(fd_, path_); }

private:
    [[noreturn]] void fail(const char* what) const;

    std::filesystem::path path_;
    int fd_;
};

}  // namespace tarnwick::pack
