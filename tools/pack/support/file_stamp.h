#pragma once

#include <cstdint>

namespace tarnwick::pack {

// One version of a file: which file it is, how long, and when it last
// changed (two system-specific time fields). A rewrite to the same length
// still moves the change time, which the owner of the file cannot set back.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t change_seconds = 0;
    std::int64_t change_nanoseconds = 0;
};

inline bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.change_seconds == b.change_seconds &&
           a.change_nanoseconds == b.change_nanoseconds;
}
inline bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }

}  // namespace tarnwick::pack
