#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "version_number.h"

namespace tarnwick::pack {

struct LinkSettings {
    std::filesystem::path runtime_dir;  // entry objects, libraries, icon, manifest
    std::string cross_prefix;           // e.g. "x86_64-w64-mingw32-"
    std::string name;                   // program name, without ".exe"
    bool gui = false;
    std::filesystem::path icon;         // empty: the runtime's tarnwick.ico
    VersionNumber version{};
};

inline constexpr const char* kBlobFileName = "payload.blob";

// Throws a PackError naming the first runtime file that is missing.
void check_runtime_files(const LinkSettings& settings);

// Cross-links an executable in work_dir, where the blob already lies as
// kBlobFileName; returns the executable's path.
std::filesystem::path link_executable(const std::filesystem::path& work_dir, std::uint64_t blob_size,
                                      const LinkSettings& settings);

}  // namespace tarnwick::pack
