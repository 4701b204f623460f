#include "pack_application.h"

#include "app_scan.h"
#include "platform.h"
#include "progress.h"

namespace tarnwick::pack {

std::vector<SourceFile> collect_application(const CommandLine& line) {
    return line.program.empty() ? collect_app_files(line.input, line.module)
                                : collect_program_files(line.input, line.program);
}

BlobStats pack_application(const std::vector<SourceFile>& files, const CompressOptions& options,
                           AtomicOutputFile& out) {
    ProgressDisplay progress(stderr_is_terminal());
    return write_blob(
        files, options, out,
        [&](std::uint64_t done, std::uint64_t total) { progress.update(done, total); });
}

}  // namespace tarnwick::pack
