/*
 * Chains the folder scan, the blob writer and the progress display into one call.
 */
#include "pack_application.h"

#include "app_scan.h"
#include "platform.h"
#include "progress.h"

namespace tarnwick::pack {

BlobStats pack_application(const std::filesystem::path& app_dir, const std::string& module,
                           const CompressOptions& options, AtomicOutputFile& out) {
    const std::vector<SourceFile> files = collect_app_files(app_dir, module);
    // As a local object, it ends its terminal line on return and also when write_blob throws.
    ProgressDisplay progress(stderr_is_terminal());
    return write_blob(
        files, options, out,
        [&](std::uint64_t done, std::uint64_t total) { progress.update(done, total); });
}

}  // namespace tarnwick::pack
