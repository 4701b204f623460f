#include "window_log.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace tarnwick::pack {

int fit_window_log(std::uint64_t stream_size, int max_log) {
    if (max_log > kMaxWindowLog) max_log = kMaxWindowLog;
    int log = ZSTD_WINDOWLOG_MIN;
    while (log < max_log && (std::uint64_t{1} << log) < stream_size) ++log;
    return log;
}

}  // namespace tarnwick::pack
