#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

namespace tarnwick::pack {

// One version of a file: which file it is, how long, and when its inode last
// changed. A rewrite to the same length still moves the change time, which
// the owner of the file cannot set back.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t change_seconds = 0;
    std::int64_t change_nanoseconds = 0;
};

bool operator==(const FileStamp& a, const FileStamp& b);
inline bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }

FileStamp stamp_of(const struct stat& info);

// The stamp of an open file; throws PackError naming `path` when fstat fails.
FileStamp stamp_of_open_file(int fd, const std::filesystem::path& path);

}  // namespace tarnwick::pack
