#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "blob_writer.h"

namespace tarnwick::pack {

// A one-line progress display on stderr, redrawn in place; does nothing
// when disabled (stderr is not a terminal).
class ProgressDisplay {
public:
    explicit ProgressDisplay(bool enabled) : enabled_(enabled) {}
    ~ProgressDisplay() { finish(); }
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void update(std::uint64_t done, std::uint64_t total);
    void finish();

private:
    bool enabled_;
    bool shown_ = false;
    int last_permille_ = -1;
};

// What a packing run produced. detailed: a few lines for a person at a
// terminal; otherwise one line for logs.
void print_summary(std::FILE* out, const std::filesystem::path& output, const std::optional<BlobStats>& stats,
                   std::uint64_t output_size, std::chrono::steady_clock::duration elapsed, bool detailed);

}  // namespace tarnwick::pack
