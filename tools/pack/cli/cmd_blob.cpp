#include <chrono>

#include "atomic_output.h"
#include "commands.h"
#include "pack_application.h"
#include "platform.h"
#include "progress.h"

namespace tarnwick::pack {

int run_blob_command(const CommandLine& line) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<SourceFile> files = collect_application(line);
    AtomicOutputFile out(line.output);
    const BlobStats stats = pack_application(files, line.compress, out);
    out.commit();
    print_summary(stdout, line.output, stats, stats.blob_size, std::chrono::steady_clock::now() - start,
                  stderr_is_terminal());
    return 0;
}

}  // namespace tarnwick::pack
