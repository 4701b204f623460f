/*
 * Boils what fstat reports down to five integers, so that two looks at a file can be compared with
 * ==.
 */
#include "file_stamp.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "pack_error.h"

namespace tarnwick::pack {

bool operator==(const FileStamp& a, const FileStamp& b) {
    // Inode numbers are unique only within one file system, so the device counts too; the
    // nanoseconds tell apart changes within the same second.
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.change_seconds == b.change_seconds &&
           a.change_nanoseconds == b.change_nanoseconds;
}

FileStamp stamp_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_ctim.tv_sec),
            static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

FileStamp stamp_of_open_file(int fd, const std::filesystem::path& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw PackError(std::string("cannot read file (") + std::strerror(errno) + ")", path);
    }
    return stamp_of(info);
}

}  // namespace tarnwick::pack
