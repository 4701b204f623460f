#pragma once

#include <string>

#include "frame_compressor.h"
#include "version_number.h"

namespace tarnwick::pack {

enum class Command { help, blob, exe, list, extract, verify };

struct CommandLine {
    Command command = Command::help;
    std::string input;      // APPDIR for blob/exe, FILE for list/extract/verify
    std::string module;
    std::string blob_file;  // exe --blob
    std::string output;
    CompressOptions compress;
    std::string name;
    bool gui = false;
    std::string icon;
    VersionNumber version{1, 0, 335, 0};
    std::string runtime;
    bool keep_temp = false;
};

// Throws UsageError for anything malformed.
CommandLine parse_command_line(int argc, const char* const* argv);

std::string usage_text();
std::string help_text();

}  // namespace tarnwick::pack
