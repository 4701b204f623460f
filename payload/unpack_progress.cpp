#include "payload/unpack_progress.h"

#include <atomic>

namespace {
std::atomic<uint64_t> done_bytes{0};
std::atomic<uint64_t> total_bytes{0};
std::atomic<uint32_t> made_entries{0};
std::atomic<uint32_t> total_entries{0};

// Nothing to do counts as done: a start that unpacks nothing (a kept
// directory's later start) shows a full bar.
unsigned permille(uint64_t done, uint64_t total)
{
    if (total == 0)
        return 1000;
    return done >= total ? 1000u : static_cast<unsigned>(done * 1000 / total);
}
}  // namespace

void begin_unpack_progress(uint64_t total, uint32_t entries)
{
    done_bytes.store(0, std::memory_order_relaxed);
    made_entries.store(0, std::memory_order_relaxed);
    total_bytes.store(total, std::memory_order_relaxed);
    total_entries.store(entries, std::memory_order_relaxed);
}

void set_unpack_progress(uint64_t done)
{
    done_bytes.store(done, std::memory_order_relaxed);
}

void add_unpack_progress(uint64_t bytes)
{
    done_bytes.fetch_add(bytes, std::memory_order_relaxed);
}

void add_unpacked_entry()
{
    made_entries.fetch_add(1, std::memory_order_relaxed);
}

void end_unpack_progress()
{
    done_bytes.store(total_bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    made_entries.store(total_entries.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

unsigned unpack_progress_permille()
{
    const unsigned bytes = permille(done_bytes.load(std::memory_order_relaxed), total_bytes.load(std::memory_order_relaxed));
    const uint32_t entries = total_entries.load(std::memory_order_relaxed);
    if (entries == 0)
        return bytes;
    return (bytes + permille(made_entries.load(std::memory_order_relaxed), entries)) / 2;
}
