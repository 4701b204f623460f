#pragma once

#include <cstdint>

namespace tarnwick::pack {

// The launcher decodes with libzstd's default window limit of 2^27 bytes.
inline constexpr int kMaxWindowLog = 27;

// The smallest window log (at least ZSTD_WINDOWLOG_MIN) whose window holds
// the whole entry stream, capped at kMaxWindowLog.
int fit_window_log(std::uint64_t stream_size);

}  // namespace tarnwick::pack
