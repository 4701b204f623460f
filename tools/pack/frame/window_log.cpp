/*
 * Picks a zstd window log by doubling: 5000 bytes give 13, as 2^12 is only 4096.
 */
#include "window_log.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace tarnwick::pack {

int fit_window_log(std::uint64_t stream_size) {
    int log = ZSTD_WINDOWLOG_MIN;
    while (log < kPackWindowLog && (std::uint64_t{1} << log) < stream_size) ++log;
    return log;
}

}  // namespace tarnwick::pack
