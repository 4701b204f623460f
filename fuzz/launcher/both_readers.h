#pragma once

// A blob read by the packer's reader and by the launcher's, built side by
// side: what the differential and round-trip targets compare.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fuzz {

struct ReadEntry {
    std::u16string path;
    std::string content;
    bool operator==(const ReadEntry& other) const { return path == other.path && content == other.content; }
};

// The packer's reading of a blob file. `verified`: 'verify' passes it, as a
// blob file (at offset 0, no bytes after it). `entries`: the entries up to
// the terminator as 'list' and 'extract' read them, or nothing when the
// packer cannot locate the blob or read them.
struct PackerReading {
    bool verified = false;
    std::optional<std::vector<ReadEntry>> entries;
};
PackerReading read_with_packer(std::string_view blob);

// The launcher's reading of a blob: a parent's (a multi-frame blob's index
// and seek table opened, the entries unpacked front to back into the
// shim's files) and a child's (the first path). `ending`: the message that
// ended either, or nullptr and the files the parent wrote, by path below
// the run directory.
struct LauncherReading {
    const char* ending = nullptr;
    std::vector<ReadEntry> entries;
};
LauncherReading read_with_launcher(std::string_view blob);

}  // namespace tarnwick::fuzz
