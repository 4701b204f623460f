#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "blob_writer.h"
#include "cli.h"
#include "source_file.h"

namespace tarnwick::pack {

// Scans line.input in payload order: the module (--module) or the program
// (--run) first.
std::vector<SourceFile> collect_application(const CommandLine& line);

// Appends the blob of files to out, showing progress when stderr is a
// terminal.
BlobStats pack_application(const std::vector<SourceFile>& files, const CompressOptions& options,
                           AtomicOutputFile& out);

}  // namespace tarnwick::pack
