#include "cli.h"

#include <zstd.h>

#include <charconv>
#include <string_view>
#include <set>
#include <thread>
#include <vector>

#include "frame_set.h"
#include "image_writer.h"
#include "name_rules.h"
#include "output_place.h"
#include "pack_error.h"
#include "platform.h"
#include "run_base_template.h"
#include "start_record.h"
#include "utf16.h"

namespace tarnwick::pack {

namespace {

// One row per command word. An empty option set means that the command refuses every option.
struct CommandInfo {
    const char* name;
    Command command;
    std::set<std::string> options;
};

const std::vector<CommandInfo>& commands() {
    static const std::vector<CommandInfo> table = {
        {"blob", Command::blob,
         {"--module", "--run", "-o", "--level", "--threads", "--checksum", "--no-checksum", "--frame-size",
          "--single-frame", "--smallest"}},
        {"exe", Command::exe,
         {"--module", "--blob", "--name", "--gui", "--console", "-o", "--icon", "--version", "--level", "--threads",
          "--checksum", "--no-checksum", "--runtime", "--frame-size", "--single-frame", "--smallest", "--run-base",
          "--keep", "--keep-check-content", "--program-id", "--progress-window", "--no-progress-window",
          "--progress-line", "--splash", "--run", "--run-arg", "--ctrl-c", "--no-check", "--company", "--description",
          "--copyright"}},
        {"list", Command::list, {}},
        {"extract", Command::extract, {"-o"}},
        {"verify", Command::verify, {}},
    };
    return table;
}

bool is_flag(const std::string& option) {
    return option == "--checksum" || option == "--no-checksum" || option == "--gui" || option == "--console" ||
           option == "--single-frame" || option == "--smallest" || option == "--keep" ||
           option == "--keep-check-content" || option == "--progress-window" || option == "--no-progress-window" ||
           option == "--progress-line" || option == "--no-check";
}

// The options that may be given more than once, each time adding a value.
bool is_repeatable(const std::string& option) { return option == "--run-arg"; }

CtrlC parse_ctrl_c(const std::string& value) {
    if (value == "program") return CtrlC::program;
    if (value == "launcher") return CtrlC::launcher;
    throw UsageError("--ctrl-c needs 'program' or 'launcher', not '" + value + "'");
}

// --company, --description, --copyright: one line of text for the version block.
std::string checked_version_string(const std::string& option, const std::string& text) {
    constexpr std::size_t kMaxUnits = 256;
    const auto wide = utf8_to_utf16(text);
    if (!wide) throw UsageError(option + " is not valid UTF-8");
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) throw UsageError(option + " must not contain control characters");
    }
    if (wide->size() > kMaxUnits) {
        throw UsageError(option + " takes at most " + std::to_string(kMaxUnits) + " UTF-16 units");
    }
    return text;
}

// --module and --run: one of them with APPDIR; --run also with --blob,
// whose first entry it must be. The run arguments and the program's path
// must fit in the launcher's record.
void check_start(const CommandLine& line, const std::set<std::string>& seen, bool has_input) {
    const bool module = seen.count("--module") > 0;
    const bool run = seen.count("--run") > 0;
    if (module && run) {
        throw UsageError("--module and --run exclude each other: --module packs a DLL whose run_code the launcher "
                         "calls, --run a program that it starts");
    }
    if (has_input && !module && !run) throw UsageError("give --module DLL or --run PROGRAM with APPDIR");
    if (!line.run_args.empty() && !run) throw UsageError("--run-arg needs --run");
    if (line.no_check && !has_input) throw UsageError("--no-check needs APPDIR: a --blob's files are not checked");
    if (!run) return;
    StartCommand command;
    command.program = utf8_to_utf16(line.program).value_or(u"");
    for (const std::string& arg : line.run_args) {
        const auto wide = utf8_to_utf16(arg);
        if (!wide) throw UsageError("--run-arg is not valid UTF-8: '" + arg + "'");
        // An empty string ends the launcher's record.
        if (wide->empty()) {
            throw UsageError("--run-arg must not be empty: the launcher's start command cannot hold an empty argument");
        }
        command.args.push_back(*wide);
    }
    const std::size_t units = start_command_units(command);
    if (units > kStartCommandUnits) {
        throw UsageError("--run and its --run-arg values take " + std::to_string(units) +
                         " UTF-16 units with their terminators; a launcher holds at most " +
                         std::to_string(kStartCommandUnits));
    }
}

// A byte count, optionally followed by K or M (units of 1024 and 1024^2).
std::uint64_t parse_frame_size(const std::string& text) {
    std::uint64_t value = 0;
    // Parsing stops at the first character that is not a digit, and what is left is the unit: 8M
    // gives 8 and M. A sign or a blank in front is an error, since value is unsigned and
    // from_chars skips no blanks.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    std::string_view unit(end, text.data() + text.size() - end);
    // 0 marks an unknown unit. The match is exact, so 8m and 8MB are refused as well.
    const std::uint64_t scale = unit.empty() ? 1 : unit == "K" ? 1024 : unit == "M" ? 1024 * 1024 : 0;
    // The order of the tests matters: scale is known to be non-zero before the division, and the
    // division bounds value before value * scale is formed, so the product cannot wrap. With a
    // maximum of 128M, 129M fails because 129 > 134217728 / 1048576 = 128.
    if (error != std::errc() || scale == 0 || value > kMaxFrameContent / scale || value * scale < kMinFrameContent) {
        throw UsageError("--frame-size needs a byte count from " + std::to_string(kMinFrameContent) + " to " +
                         std::to_string(kMaxFrameContent) + " (K and M allowed), not '" + text + "'");
    }
    return value * scale;
}

int parse_int(const std::string& option, const std::string& text, ZSTD_cParameter parameter) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The range is asked of the libzstd that runs, not kept as constants here, so the error
    // message names the limits that hold for that library.
    const ZSTD_bounds bounds = ZSTD_cParam_getBounds(parameter);
    if (ZSTD_isError(bounds.error)) throw UsageError(std::string("zstd cannot tell the range of ") + option);
    // from_chars reports no error for trailing text: 19x yields 19 with end at the x, which is why
    // end is compared too.
    if (error != std::errc() || end != text.data() + text.size() || value < bounds.lowerBound ||
        value > bounds.upperBound) {
        throw UsageError(option + " needs an integer from " + std::to_string(bounds.lowerBound) + " to " +
                         std::to_string(bounds.upperBound) + ", not '" + text + "'");
    }
    return value;
}

void check_program_name(const std::string& name) {
    if (name.empty()) throw UsageError("--name is required and must not be empty");
    if (!utf8_to_utf16(name)) throw UsageError("--name is not valid UTF-8");
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) throw UsageError("--name must not contain control characters");
    }
    // The version block gives NAME.exe as the original file name, and kept
    // mode makes a folder of it: one name, no path.
    if (auto problem = name_problem(*utf8_to_utf16(name))) {
        throw UsageError("--name '" + name + "' cannot be a file's name on Windows: " + *problem);
    }
}

// A name that Windows can hold as a folder's, within the stub's record.
void check_kept_directory_name(const std::string& name) {
    // Braces too: the base's template is expanded with the name in it.
    const std::string_view reserved = "<>:\"/\\|?*{}";
    const bool bad_character = name.find_first_of(reserved) != std::string::npos;
    // Windows drops a dot or blank at the end of a name, so "App." would end up as the folder
    // "App".
    const bool bad_end = name.back() == '.' || name.back() == ' ';
    if (bad_character || bad_end || name == "." || name == "..") {
        throw UsageError("--keep needs a --name that can be a folder's name (no <>:\"/\\|?*{}, no dot or blank at its "
                         "end), not '" + name + "'");
    }
    // Counted in UTF-16 units, not in bytes: é is two bytes of UTF-8 but one unit, while most
    // emoji are four bytes and two units.
    if (utf8_to_utf16(name)->size() > kKeptNameUnits) {
        throw UsageError("--keep needs a --name of at most " + std::to_string(kKeptNameUnits) + " UTF-16 units");
    }
}

// The progress window belongs to GUI launchers (on unless refused), the
// progress line to console ones (off unless asked for); the splash image
// to the window.
void choose_progress(CommandLine& line, const std::set<std::string>& seen) {
    const bool window = seen.count("--progress-window") > 0;
    const bool no_window = seen.count("--no-progress-window") > 0;
    if (window && no_window) throw UsageError("--progress-window and --no-progress-window contradict each other");
    if (line.gui) {
        if (line.progress_line) {
            throw UsageError("--progress-line needs --console: a GUI launcher has no console to write it to "
                             "(it shows the progress window)");
        }
        if (!line.splash.empty() && no_window) {
            throw UsageError("--splash needs the progress window, not --no-progress-window");
        }
        line.progress_window = !no_window;
    } else {
        if (window) {
            throw UsageError("--progress-window needs --gui: a console launcher shows no window "
                             "(--progress-line gives it a line on stderr)");
        }
        if (!line.splash.empty()) throw UsageError("--splash needs --gui: a console launcher shows no window");
    }
    line.progress_asked = window || line.progress_line || !line.splash.empty();
}

void check_complete(CommandLine& line, const std::set<std::string>& seen, bool has_input) {
    auto require = [&](bool ok, const char* what) {
        if (!ok) throw UsageError(what);
    };
    switch (line.command) {
    case Command::blob:
        require(has_input, "missing APPDIR");
        require(seen.count("--module") + seen.count("--run") > 0, "missing --module FILE (or --run PROGRAM)");
        check_start(line, seen, has_input);
        require(seen.count("-o"), "missing -o OUT");
        refuse_output_inside(line.output, line.input);
        break;
    case Command::exe:
        require(has_input != (seen.count("--blob") > 0),
                "give either APPDIR (--module FILE | --run PROGRAM) or --blob FILE");
        require(has_input || seen.count("--module") == 0, "APPDIR and --module go together");
        check_start(line, seen, has_input);
        require(seen.count("--gui") + seen.count("--console") == 1, "give exactly one of --gui and --console");
        require(seen.count("-o"), "missing -o OUT");
        check_program_name(line.name);
        require(!line.keep_check_content || line.keep, "--keep-check-content needs --keep");
        require(!seen.count("--program-id") || line.keep, "--program-id needs --keep");
        require(!seen.count("--program-id") || !line.program_id.empty(), "--program-id needs a text");
        // The name becomes a folder's name in kept mode.
        if (line.keep) check_kept_directory_name(line.name);
        choose_progress(line, seen);
        if (has_input) refuse_output_inside(line.output, line.input);
        break;
    case Command::extract:
        require(has_input, "missing FILE");
        require(seen.count("-o"), "missing -o DIR");
        break;
    case Command::list:
    case Command::verify:
        require(has_input, "missing FILE");
        break;
    case Command::help:
    case Command::version:
        break;
    }
}

}  // namespace

// Parsed once, from the text that the build defines. CommandLine calls this for its default
// version, so a text that does not parse makes value() throw std::bad_optional_access as soon as a
// CommandLine is made, even for --help.
VersionNumber tool_version() {
    static const std::optional<VersionNumber> version = parse_version_number(TARNWICK_VERSION_TEXT);
    return version.value();
}

std::string version_text() {
    const std::string running = ZSTD_versionString();
    std::string text = "tarnwick-pack " + format_version_number(tool_version()) + "\nlibzstd " + running;
    // Linked as a shared library on Linux, the libzstd that runs may differ
    // from the one this tool was compiled against.
    if (running != ZSTD_VERSION_STRING) text += std::string(" (built with ") + ZSTD_VERSION_STRING + ")";
    return text + "\n";
}

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine line;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "-h" || arg == "--help") return line;
    }
    if (args.empty()) throw UsageError("missing command");
    // Only in the first place: after a command, --version sets a launcher's version.
    if (args[0] == "--version") {
        if (args.size() > 1) throw UsageError("unexpected argument '" + args[1] + "'");
        line.command = Command::version;
        return line;
    }

    const CommandInfo* info = nullptr;
    for (const CommandInfo& candidate : commands()) {
        if (args[0] == candidate.name) info = &candidate;
    }
    if (info == nullptr) throw UsageError("unknown command '" + args[0] + "'");
    line.command = info->command;

    const unsigned hardware_threads = std::thread::hardware_concurrency();
    line.compress.threads = hardware_threads > 0 ? static_cast<int>(hardware_threads) : 1;
    line.compress.frame_size_from_stream = true;

    std::set<std::string> seen;
    bool has_input = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > 1 && arg[0] == '-') {
            if (!info->options.count(arg)) throw UsageError("unknown option '" + arg + "' for " + info->name);
            if (!seen.insert(arg).second && !is_repeatable(arg)) {
                throw UsageError("option '" + arg + "' given twice");
            }
            if (is_flag(arg)) {
                if (arg == "--checksum") line.compress.checksum = true;
                if (arg == "--no-checksum") line.compress.checksum = false;
                if (arg == "--gui") line.gui = true;
                if (arg == "--single-frame" || arg == "--smallest") line.compress.frame_size = 0;
                if (arg == "--keep") line.keep = true;
                if (arg == "--keep-check-content") line.keep_check_content = true;
                if (arg == "--progress-line") line.progress_line = true;
                if (arg == "--no-check") line.no_check = true;
                continue;
            }
            if (i + 1 >= args.size()) throw UsageError("option '" + arg + "' needs a value");
            const std::string& value = args[++i];
            if (arg == "--module") line.module = value;
            else if (arg == "--run") line.program = value;
            else if (arg == "--run-arg") line.run_args.push_back(value);
            else if (arg == "--ctrl-c") line.ctrl_c = parse_ctrl_c(value);
            else if (arg == "--company") line.company = checked_version_string(arg, value);
            else if (arg == "--description") line.description = checked_version_string(arg, value);
            else if (arg == "--copyright") line.copyright = checked_version_string(arg, value);
            else if (arg == "--blob") line.blob_file = path_from_argument(value);
            else if (arg == "-o") line.output = path_from_argument(value);
            else if (arg == "--name") line.name = value;
            else if (arg == "--icon") line.icon = path_from_argument(value);
            else if (arg == "--runtime") line.runtime = path_from_argument(value);
            else if (arg == "--run-base") line.run_base = checked_run_base(value);
            else if (arg == "--splash") line.splash = path_from_argument(value);
            else if (arg == "--program-id") line.program_id = value;
            else if (arg == "--level") line.compress.level = parse_int(arg, value, ZSTD_c_compressionLevel);
            else if (arg == "--threads") line.compress.threads = parse_int(arg, value, ZSTD_c_nbWorkers);
            else if (arg == "--frame-size") line.compress.frame_size = parse_frame_size(value);
            else if (arg == "--version") {
                auto version = parse_version_number(value);
                if (!version) {
                    throw UsageError("--version needs four integers 0..65535 separated by dots, not '" + value + "'");
                }
                line.version = *version;
                line.version_given = true;
            }
        } else {
            if (has_input) throw UsageError("unexpected argument '" + arg + "'");
            line.input = path_from_argument(arg);
            has_input = true;
        }
    }
    if (seen.count("--checksum") && seen.count("--no-checksum"))
        throw UsageError("--checksum and --no-checksum contradict each other");
    if (seen.count("--frame-size") && seen.count("--single-frame"))
        throw UsageError("--frame-size and --single-frame contradict each other");
    // The frames of the multi-frame layout always carry their checksums.
    if (seen.count("--frame-size") && seen.count("--no-checksum"))
        throw UsageError("--no-checksum needs the single-frame layout, not --frame-size");
    if (seen.count("--smallest") && seen.count("--frame-size"))
        throw UsageError("--smallest and --frame-size contradict each other: --smallest packs one frame");
    if (seen.count("--no-checksum")) line.compress.frame_size = 0;
    if (seen.count("--frame-size") || seen.count("--single-frame") || seen.count("--smallest") ||
        seen.count("--no-checksum"))
        line.compress.frame_size_from_stream = false;
    if (seen.count("--smallest")) {
        // One frame with the launcher's largest window and zstd's
        // long-distance matcher over it; a --level given still counts.
        if (!seen.count("--level")) line.compress.level = kSmallestLevel;
        line.compress.max_window_log = kMaxWindowLog;
        line.compress.long_matching = true;
    }
    check_complete(line, seen, has_input);
    return line;
}

std::string usage_error_line(const std::string& what, int argc, const char* const* argv) {
    std::string help = "tarnwick-pack --help";
    for (const CommandInfo& candidate : commands()) {
        if (argc > 1 && candidate.name == std::string_view(argv[1])) {
            help = std::string("tarnwick-pack ") + candidate.name + " --help";
        }
    }
    return "tarnwick-pack: " + what + " (see " + help + ")\n";
}

std::string usage_text() {
    return "usage: tarnwick-pack blob APPDIR (--module FILE | --run PROGRAM) -o OUT.blob [--level N] [--threads N]\n"
           "                     [--no-checksum] [--frame-size N | --single-frame | --smallest]\n"
           "       tarnwick-pack exe (APPDIR (--module FILE | --run PROGRAM) | --blob FILE [--run PROGRAM])\n"
           "                     [--run-arg ARG]... [--ctrl-c program|launcher] [--no-check]\n"
           "                     --name NAME (--gui | --console)\n"
           "                     -o OUT.exe [--icon FILE.ico] [--version A.B.C.D] [--company TEXT]\n"
           "                     [--description TEXT] [--copyright TEXT] [--level N] [--threads N]\n"
           "                     [--no-checksum] [--frame-size N | --single-frame | --smallest]\n"
           "                     [--runtime DIR]\n"
           "                     [--run-base TEMPLATE] [--keep [--keep-check-content] [--program-id TEXT]]\n"
           "                     [--progress-window | --no-progress-window] [--splash FILE] [--progress-line]\n"
           "       tarnwick-pack list FILE\n"
           "       tarnwick-pack extract FILE -o DIR\n"
           "       tarnwick-pack verify FILE\n"
           "       tarnwick-pack --help | --version\n";
}

// The defaults and limits in this text, such as level 19, 8M, 128M and 1023 UTF-16 units, are
// typed in and do not follow the constants in the code, so change both together. A closing
// parenthesis directly before a double quote would end the raw string early.
std::string help_text() {
    return usage_text() +
           R"(
Packs an application folder into a payload blob and makes launchers from
prebuilt stubs.

blob     Packs every file below APPDIR into one payload blob: the module
         (a file at APPDIR's root) or the program (--run) first, then the
         other root files, then
         the files in subdirectories, each group in UTF-16 code unit order.
         Names Windows cannot hold, names that differ only in letter case,
         paths over 1023 UTF-16 units, and anything that is not a regular
         file (symbolic links included: they are refused, not followed) stop
         the run with an error naming the file. Output is written atomically,
         outside APPDIR; an interrupted run leaves no file behind.
           --module FILE the module's name, relative to APPDIR ("/" and "\"
                         alike), or a path to it (absolute, or from the
                         current folder)
           --level N     zstd level (default 19)
           --threads N   zstd worker threads (default: one per CPU; 0 works
                         on the main thread). Output is identical for any
                         N >= 1; N = 0 may give a different single frame
                         (the frames of the multi-frame layout are the same
                         for every N).
           --frame-size N  the multi-frame layout: the entry stream cut
                         into independent frames of N bytes (K and M
                         allowed, at most 128M), each with its content size
                         and checksum, plus an index of the entries and a
                         seek table, so that the launcher unpacks the frames
                         on all its processors. By default N is chosen from
                         the stream's size: about 8 frames, in whole MiB, from
                         8M to 16M. A stream of no more than N bytes gets the
                         single-frame layout.
           --single-frame  one frame holding the whole entry stream
           --smallest    the smallest blob: one frame at level 22 (unless
                         --level is given) with a window of up to 128 MiB
                         and zstd's long-distance matching over it. Packing
                         takes longest and the launcher decodes the frame
                         on one processor, so its start is slower.
           --no-checksum leave out the frame's content checksum, which is
                         there by default: without it the launcher cannot
                         tell damaged content from the packed one
                         (--checksum, the default, is accepted too); only
                         in the single-frame layout, which it implies
exe      Builds a Windows launcher from the runtime's prebuilt stub, with no
         other program: the blob (packed from APPDIR, or any existing blob
         given with --blob) becomes a read-only section of its own, the icon,
         manifest and version block a resource section; every section starts
         on a 4096-byte boundary of the file.
           --module FILE the application module: an x86-64 DLL at APPDIR's
                         root that exports run_code (extern "C"), which a
                         second copy of the launcher calls
           --run PROGRAM the program to start instead, a path inside APPDIR
                         ("/" or "\" between names): a Windows program for
                         x86-64 or x86, started by the launcher itself with
                         the user's arguments
           --run-arg ARG with --run, repeatable: an argument (not empty) put
                         before the user's, in order; {APP_DIR} in it stands
                         for the folder the application's files are in at
                         run time
           --ctrl-c program|launcher  whose Ctrl+C and Ctrl+Break are:
                         the program's (the launcher waits for it to end;
                         the default with --run) or the launcher's (it ends
                         the run; the default with --module)
           --no-check    skip the import check: by default every DLL that
                         the module or program imports, and the folder's DLLs
                         that those import, must be in the folder beside it
                         or part of Windows (a redistributable runtime gets a
                         warning); the module or program itself is always
                         checked
           --name NAME   program name for the version block: a file's name
                         (no "\" or "/", none that Windows reserves, such
                         as CON, NUL or COM1, and no dot or blank at its end)
           --gui | --console   subsystem and entry object
           --icon FILE   any .ico file, taken as it is (default: the icon
                         of the --run program, else RUNTIME/tarnwick.ico)
           --version V   file and product version (default: the version
                         block of the --run program, its strings included,
                         else this tool's version)
           --company TEXT, --description TEXT, --copyright TEXT  the
                         version block's company, file description and
                         copyright (default: the --run program's, else none
                         and NAME.exe)
           --runtime DIR stubs, icon and manifest (default: $TARNWICK_RUNTIME_DIR,
                         else the folder "runtime" beside this program,
                         else "../lib/tarnwick/runtime" from this program's
                         folder, else the build tree's, for the packer
                         that the build itself uses)
           --run-base T  the folder in which the launcher makes its run
                         directories, a path template expanded at every
                         start (default {TEMP}). It starts with a drive's
                         root, a share, or one of {TEMP}, {HOME},
                         {CACHE_DIR}, {PROGRAM_DIR}, {PROGRAM_BASE}; {VERSION}
                         may stand anywhere. Missing folders are made,
                         owner-only; only the run's own onefile_... folder
                         and its marker are ever removed from it.
           --keep        kept mode: the payload is unpacked once, into
                         BASE\NAME_<16 hex digits of the payload's hash>,
                         and later starts run from there after checking
                         each file's size and time against the record
                         written at the first start (BASE: --run-base, else
                         {CACHE_DIR}\NAME). Directories of other payloads of
                         the same program (NAME, or --program-id) and no
                         newer version are taken apart once no run uses
                         them, what the application wrote and what the
                         user changed carried over.
           --keep-check-content  with --keep: every start also compares
                         each kept file's content with its recorded hash
           --program-id TEXT  with --keep: what tells this program's kept
                         directories from another program's of the same
                         NAME (default: NAME); a start takes apart only
                         folders of its own program with a version
                         (--version) no newer than its own
           --progress-window | --no-progress-window  with --gui: a start
                         that unpacks for over a second shows a small
                         window with the program's name, its icon and a
                         progress bar until the application begins (on by
                         default)
           --splash FILE a BMP or PNG image of at most 640x480 pixels and
                         16 MiB, shown in the progress window; transparent
                         pixels take the window's grey (0xF0F0F0)
           --progress-line  with --console: while it unpacks, the launcher
                         writes one line of progress to stderr when that is
                         a console (off by default)
list     Lists the entries of a blob or of a built launcher; for a
         launcher, how it starts its application first:
           "start: module PATH" or "start: program PATH", a line
           "run-arg: ARG" for each run argument, "ctrl-c: program" or
           "ctrl-c: launcher"
           one line per entry: SIZE (right-aligned, at least 12 columns),
           two blanks, PATH ("\"-separated)
           then: N entries, C content bytes, S stream bytes, F frame bytes
           and, in the multi-frame layout, ", in K frames"
         (S counts the whole decoded entry stream, F the zstd frames, the
         index and the seek table included).
extract  Writes the entries under DIR ("\" becomes "/"); later duplicates
         overwrite earlier ones. Unsafe entry paths are refused before
         anything is written.
verify   Decodes everything and checks the blob's structure (in the
         multi-frame layout also every frame against the seek table and the
         index against the entry stream); prints
         "OK: ..." and exits 0, or names the problem and exits 1.
--version
         Prints this tool's version and the libzstd version it runs with.

Environment of a launcher this tool makes:
  TARNWICK_TRACE  a file name: the launcher writes a trace of its run to
                  that file (what it decided, the paths it used, the exit
                  code), appending; 1 writes the trace to stderr; empty or
                  0 means off, as when the variable is not set.
Environment of this tool:
  TARNWICK_RUNTIME_DIR  the runtime folder when --runtime is not given.

Errors exit 1; usage errors exit 2 and print one line.
)";
}

}  // namespace tarnwick::pack
