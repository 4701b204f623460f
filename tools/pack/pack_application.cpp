/*
 * Scans the folder before anything is written, so a refused name or an unreadable file throws
 * while the output is still empty. The blob then flows through two callbacks, one appending to out
 * and one driving the progress display.
 */
#include "pack_application.h"

#include <unistd.h>

#include "app_scan.h"
#include "progress.h"

namespace tarnwick::pack {

BlobStats pack_application(const std::string& app_dir, const std::string& module, const CompressOptions& options,
                           AtomicOutputFile& out) {
    const std::vector<SourceFile> files = collect_app_files(app_dir, module);
    ProgressDisplay progress(::isatty(STDERR_FILENO) == 1);
    return write_blob(
        files, options, [&](const char* data, std::size_t size) { out.write(data, size); },
        [&](std::uint64_t done, std::uint64_t total) { progress.update(done, total); });
}

}  // namespace tarnwick::pack
