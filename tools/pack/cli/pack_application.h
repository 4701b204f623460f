#pragma once

#include <string>

#include <filesystem>

#include "blob_writer.h"

namespace tarnwick::pack {

// Scans app_dir and appends its blob to out, showing progress when stderr is
// a terminal.
BlobStats pack_application(const std::filesystem::path& app_dir, const std::string& module,
                           const CompressOptions& options, AtomicOutputFile& out);

}  // namespace tarnwick::pack
