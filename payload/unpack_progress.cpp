#include "payload/unpack_progress.h"

#include "payload/unpack_gate.h"

#include <atomic>

namespace {
std::atomic<uint64_t> done_bytes{0};
std::atomic<uint64_t> total_bytes{0};
}  // namespace

void begin_unpack_progress(uint64_t total)
{
    done_bytes.store(0, std::memory_order_relaxed);
    total_bytes.store(total, std::memory_order_relaxed);
    open_unpack_gate();
}

void set_unpack_progress(uint64_t done)
{
    done_bytes.store(done, std::memory_order_relaxed);
    pass_unpack_gate(done, total_bytes);
}

void add_unpack_progress(uint64_t bytes)
{
    const uint64_t done = done_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    pass_unpack_gate(done, total_bytes);
}

void end_unpack_progress()
{
    done_bytes.store(total_bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

unsigned unpack_progress_permille()
{
    // Nothing to do counts as done: a start that unpacks nothing (a kept
    // directory's later start) shows a full bar.
    const uint64_t done = done_bytes.load(std::memory_order_relaxed);
    const uint64_t total = total_bytes.load(std::memory_order_relaxed);
    if (total == 0)
        return 1000;
    return done >= total ? 1000u : static_cast<unsigned>(done * 1000 / total);
}
