#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "frame_compressor.h"
#include "version_number.h"

namespace tarnwick::pack {

// This tool's version, which is also the default version of the launchers
// it makes: the build's one version setting.
VersionNumber tool_version();

// "tarnwick-pack A.B.C.D" and the libzstd version, one per line.
std::string version_text();

enum class Command { help, version, blob, exe, list, extract, verify };

// Whose Ctrl+C and Ctrl+Break are (--ctrl-c): by default the program's for
// --run, the launcher's for a module.
enum class CtrlC { by_default, program, launcher };

struct CommandLine {
    Command command = Command::help;
    std::filesystem::path input;  // APPDIR for blob/exe, FILE for list/extract/verify
    std::string module;           // as given (UTF-8)
    std::string program;          // --run, as given (UTF-8)
    std::vector<std::string> run_args;  // --run-arg, in order
    CtrlC ctrl_c = CtrlC::by_default;
    bool no_check = false;        // no import check
    std::filesystem::path blob_file;  // exe --blob
    std::filesystem::path output;
    CompressOptions compress;
    std::string name;
    bool gui = false;
    std::filesystem::path icon;
    VersionNumber version = tool_version();
    bool version_given = false;
    // The version block's (UTF-8; empty: not given).
    std::string company;
    std::string description;
    std::string copyright;
    std::filesystem::path runtime;
    std::u16string run_base;  // checked; empty for the default "{TEMP}"
    bool keep = false;        // kept mode
    bool keep_check_content = false;
    std::string program_id;   // --program-id; empty: the name
    // What a long start shows: the progress window (--gui, by default) or
    // the progress line (--console, when asked for), and the window's image.
    bool progress_window = false;
    bool progress_line = false;
    bool progress_asked = false;  // --progress-window, --progress-line or --splash given: not the default alone
    std::filesystem::path splash;
};

// Throws UsageError for anything malformed.
CommandLine parse_command_line(int argc, const char* const* argv);

// What a usage error prints: one line, with the help to read.
std::string usage_error_line(const std::string& what, int argc, const char* const* argv);

std::string usage_text();
std::string help_text();

}  // namespace tarnwick::pack
