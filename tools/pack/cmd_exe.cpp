/*
 * Builds an executable around a payload blob. The settings and runtime files are checked first, so
 * that a missing one is reported before any compression starts. The blob is then placed in a
 * temporary directory, either copied from an existing file or packed from the application, and
 * linked there. The linked file is finally copied to the output, which is committed last.
 */
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "blob_layout.h"
#include "commands.h"
#include "exe_builder.h"
#include "file_contents.h"
#include "pack_application.h"
#include "pack_error.h"
#include "progress.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

fs::path runtime_dir(const CommandLine& line) {
    if (!line.runtime.empty()) return line.runtime;
    const char* from_environment = std::getenv("TARNWICK_RUNTIME_DIR");
    // A variable that is set but empty counts as unset here.
    if (from_environment != nullptr && *from_environment != '\0') return from_environment;
    const fs::path compiled_in = TARNWICK_DEFAULT_RUNTIME_DIR;
    if (compiled_in.empty()) throw PackError("no runtime directory: give --runtime DIR or set TARNWICK_RUNTIME_DIR");
    return compiled_in;
}

std::string cross_prefix() {
    const char* from_environment = std::getenv("TARNWICK_CROSS_PREFIX");
    // Here an empty value is kept: it selects the tools without any prefix, such as plain gcc.
    return from_environment != nullptr ? from_environment : "x86_64-w64-mingw32-";
}

// A blob from any producer is taken as it is: the launcher reads only the
// magic and the frame, so the magic (which implies a non-empty file) is all
// that is checked here. 'verify' checks the rest.
std::uint64_t copy_existing_blob(const fs::path& source, const fs::path& destination) {
    const std::string blob = read_file_contents(source);
    // A file shorter than the magic compares as unequal, so it is refused without a separate
    // length check.
    if (blob.compare(0, kBlobMagic.size(), kBlobMagic) != 0) {
        throw PackError("not a payload blob (no \"VYX\" magic)", source);
    }
    AtomicOutputFile out(destination);
    out.write(blob.data(), blob.size());
    out.commit();
    return blob.size();
}

void copy_into(const fs::path& source, AtomicOutputFile& out) {
    const std::string bytes = read_file_contents(source);
    out.write(bytes.data(), bytes.size());
}

}  // namespace

int run_exe_command(const CommandLine& line) {
    const auto start = std::chrono::steady_clock::now();
    LinkSettings settings;
    settings.runtime_dir = runtime_dir(line);
    settings.cross_prefix = cross_prefix();
    settings.name = line.name;
    settings.gui = line.gui;
    settings.icon = line.icon;
    settings.version = line.version;
    if (!line.icon.empty()) {
        std::error_code error;
        if (!fs::is_regular_file(line.icon, error)) throw PackError("icon file not found", line.icon);
    }
    check_runtime_files(settings);

    // The mode asks for execute permission, since the result is a program.
    AtomicOutputFile out(line.output, 0777);
    TempDir work;
    if (line.keep_temp) {
        work.keep();
        std::fprintf(stderr, "tarnwick-pack: keeping temporary files in %s\n", work.path().c_str());
    }
    const fs::path blob_path = work.path() / kBlobFileName;

    // Stays empty when an existing blob is used, because nothing was packed; print_summary then
    // leaves out the entry count and ratio.
    std::optional<BlobStats> stats;
    std::uint64_t blob_size = 0;
    if (!line.blob_file.empty()) {
        blob_size = copy_existing_blob(line.blob_file, blob_path);
    } else {
        AtomicOutputFile blob(blob_path);
        stats = pack_application(line.input, line.module, line.compress, blob);
        // The commit must precede linking, because the assembler reads the blob by its file name.
        blob.commit();
        blob_size = stats->blob_size;
    }

    // Only the returned path is used, so work must still be in scope here; the blob size is handed
    // over because it is written into the executable beside the blob.
    copy_into(link_executable(work.path(), blob_size, settings), out);
    out.commit();
    print_summary(stdout, line.output, stats, out.bytes_written(), std::chrono::steady_clock::now() - start,
                  ::isatty(STDERR_FILENO) == 1);
    return 0;
}

}  // namespace tarnwick::pack
