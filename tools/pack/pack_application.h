#pragma once

#include <string>

#include "atomic_output.h"
#include "blob_writer.h"

namespace tarnwick::pack {

// Scans app_dir and writes its blob to out (not yet committed), showing
// progress when stderr is a terminal.
BlobStats pack_application(const std::string& app_dir, const std::string& module, const CompressOptions& options,
                           AtomicOutputFile& out);

}  // namespace tarnwick::pack
