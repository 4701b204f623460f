#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "cli.h"
#include "image_writer.h"
#include "source_file.h"

namespace tarnwick::pack {

// How the launcher starts what files (in payload order) hold first, checked
// before any output exists: the module or the program itself always, the
// DLLs they import unless --no-check (warnings go to stderr). Fills in
// settings' start records and, for a program, its icon and version block
// where the command line gives none.
void prepare_start(const CommandLine& line, const std::vector<SourceFile>& files, ImageSettings& settings);

// The same for 'exe --blob FILE': with --run, the blob's first entry must be
// the program, which is checked as from a folder (but not its imports).
void prepare_blob_start(const CommandLine& line, std::string_view blob, const std::filesystem::path& path,
                        ImageSettings& settings);

}  // namespace tarnwick::pack
