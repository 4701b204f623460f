#include <cstdio>
#include <exception>

#include "cli.h"
#include "commands.h"
#include "pack_error.h"
#include "platform.h"

using namespace tarnwick::pack;

namespace {

int run(const CommandLine& line) {
    switch (line.command) {
    case Command::help:
        std::fputs(help_text().c_str(), stdout);
        return 0;
    case Command::version:
        std::fputs(version_text().c_str(), stdout);
        return 0;
    case Command::blob: return run_blob_command(line);
    case Command::exe: return run_exe_command(line);
    case Command::list: return run_list_command(line);
    case Command::extract: return run_extract_command(line);
    case Command::verify: return run_verify_command(line);
    }
    // Reached only if command holds a value that no case above names.
    return 1;
}

}  // namespace

int pack_main(int argc, const char* const* argv) {
    prepare_allocator();
    try {
        return run(parse_command_line(argc, argv));
    } catch (const UsageError& error) {
        std::fputs(usage_error_line(error.what(), argc, argv).c_str(), stderr);
        return 2;
    } catch (const PackError& error) {
        if (error.path().empty()) {
            std::fprintf(stderr, "tarnwick-pack: error: %s\n", error.what());
        } else {
            std::fprintf(stderr, "tarnwick-pack: error: %s: %s\n", error.what(), path_text(error.path()).c_str());
        }
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwick-pack: error: %s\n", error.what());
        return 1;
    }
}

#ifdef _WIN32
#include <string>
#include <vector>

// Windows hands over the arguments as UTF-16; the rest of the tool takes
// them as UTF-8, as on Linux.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(std::filesystem::path(argv[i]).u8string());
    std::vector<const char*> pointers;
    // Pointers are taken only after args is complete, since a growing vector may move its strings
    // and leave earlier pointers dangling.
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    // Unlike main's argv, this array has no null pointer at its end, so argc is the only bound.
    return pack_main(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return pack_main(argc, argv); }
#endif
