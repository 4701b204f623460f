#pragma once

#include <cstdint>

namespace tarnwick::pack {

// The launcher decodes with libzstd's default window limit of 2^27 bytes.
inline constexpr int kMaxWindowLog = 27;

// What the packer uses at most by default: on a 100 MiB stream a 32 MiB
// window costs under half a percent of frame size against 128 MiB, and
// halves the decoder's memory and a good part of the unpack time
// (bench/README.md). --smallest goes up to kMaxWindowLog.
inline constexpr int kPackWindowLog = 25;

// The smallest window log (at least ZSTD_WINDOWLOG_MIN) whose window holds
// the whole entry stream, capped at max_log (at most kMaxWindowLog).
int fit_window_log(std::uint64_t stream_size, int max_log = kPackWindowLog);

}  // namespace tarnwick::pack
