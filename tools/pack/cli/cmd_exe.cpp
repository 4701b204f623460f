#include <chrono>
#include <optional>

#include "application_start.h"
#include "atomic_output.h"
#include "commands.h"
#include "file_contents.h"
#include "image_writer.h"
#include "pack_application.h"
#include "pack_error.h"
#include "payload_view.h"
#include "platform.h"
#include "progress.h"
#include "runtime_lookup.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

// A blob from any producer: its size is checked before it is read, the rest
// as check_blob_to_carry says.
std::string read_existing_blob(const fs::path& source, std::uint64_t limit) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(source, error);
    if (!error && size > limit) {
        throw PackError("blob too large for a PE image: " + std::to_string(size) + " bytes, the limit is " +
                            std::to_string(limit) + " bytes",
                        source);
    }
    std::string blob = read_file_contents(source);
    check_blob_to_carry(blob, source);
    return blob;
}

}  // namespace

int run_exe_command(const CommandLine& line) {
    const auto start = std::chrono::steady_clock::now();
    const fs::path runtime = find_runtime_dir(line.runtime);
    ImageSettings settings;
    settings.stub = runtime / (line.gui ? "launcher-gui.stub" : "launcher-console.stub");
    settings.icon = line.icon.empty() ? runtime / "tarnwick.ico" : line.icon;
    settings.manifest = runtime / "app.manifest";
    settings.name = line.name;
    settings.version = line.version;
    settings.run_base = line.run_base;
    settings.keep = line.keep;
    settings.keep_check_content = line.keep_check_content;
    settings.program_id = line.program_id;
    settings.progress_options = (line.progress_window ? kProgressWindow : 0) | (line.progress_line ? kProgressLine : 0);
    settings.progress_options_asked = line.progress_asked;
    settings.splash = line.splash;
    std::error_code error;
    if (!fs::is_regular_file(settings.icon, error)) throw PackError("icon file not found", settings.icon);
    const std::uint64_t limit = max_blob_size(settings.stub);

    // The application's files and how it is started are checked, and the
    // stub, icon and manifest, before the output exists; the blob goes
    // straight into it, and the headers are filled in behind it.
    std::vector<SourceFile> files;
    std::string blob;
    if (!line.blob_file.empty()) {
        blob = read_existing_blob(line.blob_file, limit);
        prepare_blob_start(line, blob, line.blob_file, settings);
    } else {
        files = collect_application(line);
        prepare_start(line, files, settings);
    }
    ImageWriter image(settings);
    std::optional<BlobStats> stats;
    AtomicOutputFile out(line.output, 0777);
    image.begin(out);
    const std::uint64_t blob_start = out.bytes_written();
    if (!line.blob_file.empty()) {
        out.write(blob.data(), blob.size());
    } else {
        stats = pack_application(files, line.compress, out);
    }
    image.finish(out, out.bytes_written() - blob_start);
    out.commit();
    print_summary(stdout, line.output, stats, out.bytes_written(), std::chrono::steady_clock::now() - start,
                  stderr_is_terminal());
    return 0;
}

}  // namespace tarnwick::pack
