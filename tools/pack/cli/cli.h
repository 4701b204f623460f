#pragma once

#include <filesystem>
#include <string>

#include "frame_compressor.h"
#include "version_number.h"

namespace tarnwick::pack {

enum class Command { help, blob, exe, list, extract, verify };

struct CommandLine {
    Command command = Command::help;
    std::filesystem::path input;  // APPDIR for blob/exe, FILE for list/extract/verify
    std::string module;           // as given (UTF-8)
    std::filesystem::path blob_file;  // exe --blob
    std::filesystem::path output;
    CompressOptions compress;
    std::string name;
    bool gui = false;
    std::filesystem::path icon;
    VersionNumber version{1, 0, 335, 0};
    std::filesystem::path runtime;
    std::u16string run_base;  // checked; empty for the default "{TEMP}"
};

// Throws UsageError for anything malformed.
CommandLine parse_command_line(int argc, const char* const* argv);

std::string usage_text();
std::string help_text();

}  // namespace tarnwick::pack
