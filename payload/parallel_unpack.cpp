#include "payload/parallel_unpack.h"

#include "base/fixed_buffer.h"
#include "base/messages.h"
#include "base/processor_count.h"
#include "base/reporters.h"
#include "base/run_state.h"
#include "base/stage_clock.h"
#include "base/trace.h"
#include "payload/directory_creation.h"
#include "payload/payload_index.h"
#include "payload/target_path.h"
#include "payload/unpack_progress.h"

#include <windows.h>
#include <zstd.h>

#include <atomic>
#include <cstdint>

namespace {
// The longest path that entry_path_acceptable passes, 1023 units, and its terminator.
constexpr uint32_t kEntryPathCapacity = 1024;
// What the workers' frame buffers may take together (one worker always runs).
constexpr uint64_t kWorkerMemory = uint64_t{256} << 20;
// Writes go in pieces of this size, so that a console event stops them soon.
constexpr uint64_t kWritePiece = 4 << 20;

// Each entry's file is made by the first worker that has bytes for it (or,
// for an empty one, the worker whose frame holds its header's start); a
// worker with bytes for a file that another is making waits until it is.
enum EntryState : LONG { kNotMade, kMaking, kMade, kNotMakeable };

enum Failure { kNoFailure, kDamaged, kOpenFailed, kWriteFailed };

struct Worker {
    HANDLE thread;
    ZSTD_DCtx* decoder;
    unsigned char* buffer;  // one frame's content
    wchar_t path[kTargetPathCapacity];
    int64_t decode_time;
    int64_t write_time;
    int64_t files_time;     // making, opening and closing files
};

Worker workers[kMaxUnpackWorkers];
// One EntryState per entry of the index.
volatile LONG* entry_states;
SRWLOCK frame_lock = SRWLOCK_INIT;
// Written by the calling thread once it has made the directories (false
// when a console event cut that short), then directories_done set: the
// workers decode their first frames meanwhile and make no file before.
std::atomic<bool> directories_made{false};
HANDLE directories_done;
// The first failure of any worker; the others stop at their next step.
std::atomic<int> failure{kNoFailure};
// Written only by the worker that set failure, and after setting it, so these two are read only
// once the workers have ended.
uint32_t failure_entry;
DWORD failure_error;

bool stopping()
{
    return failure.load() != kNoFailure || console_event_seen.load();
}

// Keeps the first failure and drops later ones. The result is false in either case, so that a
// caller can return it directly as its own.
bool record_failure(Failure kind, uint32_t entry, DWORD error)
{
    int none = kNoFailure;
    if (failure.compare_exchange_strong(none, kind)) {
        failure_entry = entry;
        failure_error = error;
    }
    return false;
}

// False when the frames have run out and also when the workers are to stop; run_worker ends on
// both.
bool take_frame(DataFrame* frame)
{
    AcquireSRWLockExclusive(&frame_lock);
    const bool taken = !stopping() && payload_next_frame(frame);
    ReleaseSRWLockExclusive(&frame_lock);
    return taken;
}

// Path units as they stand in the index, with a terminator.
void copy_entry_path(wchar_t* to, const IndexedEntry& entry)
{
    // Low byte first: 0x42, 0x01 gives 0x0142. The caller provides room for path_units + 1 units.
    for (uint32_t u = 0; u < entry.path_units; ++u)
        to[u] = static_cast<wchar_t>(entry.path_bytes[2 * u] | (entry.path_bytes[2 * u + 1] << 8));
    to[entry.path_units] = L'\0';
}

// The byte of the entry's header (path units, 0 unit, size) at offset o.
unsigned char header_byte(const IndexedEntry& entry, uint64_t o)
{
    const uint64_t path_bytes = 2 * static_cast<uint64_t>(entry.path_units);
    if (o < path_bytes)
        return entry.path_bytes[o];
    if (o < path_bytes + 2)
        return 0;
    // For a path of 3 units, offsets 0-5 are the path, 6-7 the zero unit and 8-15 the size, low
    // byte first. An offset past those would shift by 64 bits or more, which is undefined.
    return static_cast<unsigned char>(entry.size >> (8 * (o - path_bytes - 2)));
}

// Opens the entry's file for writing, making it when no worker has yet. A
// file that exists already was named twice: its content would be written
// twice, at once.
HANDLE open_entry_file(Worker* worker, uint32_t number, const IndexedEntry& entry)
{
    wchar_t entry_path[kEntryPathCapacity];
    copy_entry_path(entry_path, entry);
    copy_bounded(worker->path, kTargetPathCapacity, run_directory);
    append_bounded(worker->path, kTargetPathCapacity, L"\\");
    append_bounded(worker->path, kTargetPathCapacity, entry_path);
    volatile LONG* state = &entry_states[number];
    if (InterlockedCompareExchange(state, kMaking, kNotMade) == kNotMade) {
        HANDLE file = CreateFileW(worker->path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            InterlockedExchange(state, kNotMakeable);
            record_failure(error == ERROR_FILE_EXISTS ? kDamaged : kOpenFailed, number, error);
            return INVALID_HANDLE_VALUE;
        }
        InterlockedExchange(state, kMade);
        return file;
    }
    // Another worker is making it, or has.
    while (InterlockedCompareExchange(state, kMaking, kMaking) == kMaking) {
        if (stopping())
            return INVALID_HANDLE_VALUE;
        SwitchToThread();
    }
    if (InterlockedCompareExchange(state, kMade, kMade) != kMade)
        return INVALID_HANDLE_VALUE;  // its maker failed, and said so
    HANDLE file = CreateFileW(worker->path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        record_failure(kOpenFailed, number, GetLastError());
    return file;
}

bool write_content(Worker* worker, uint32_t number, const IndexedEntry& entry, uint64_t offset,
                   const unsigned char* bytes, uint64_t count)
{
    int64_t start = read_stage_clock();
    HANDLE file = open_entry_file(worker, number, entry);
    worker->files_time += read_stage_clock() - start;
    if (file == INVALID_HANDLE_VALUE)
        return false;
    start = read_stage_clock();
    bool written = true;
    while (count > 0 && written && !stopping()) {
        const DWORD length = static_cast<DWORD>(count < kWritePiece ? count : kWritePiece);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD done = 0;
        if (!WriteFile(file, bytes, length, &done, &at))
            written = record_failure(kWriteFailed, number, GetLastError());
        bytes += length;
        offset += length;
        count -= length;
    }
    worker->write_time += read_stage_clock() - start;
    start = read_stage_clock();
    CloseHandle(file);
    worker->files_time += read_stage_clock() - start;
    return written;
}

// An empty entry's file, made by the frame in which its header begins.
bool make_empty_file(Worker* worker, uint32_t number, const IndexedEntry& entry)
{
    const int64_t start = read_stage_clock();
    HANDLE file = open_entry_file(worker, number, entry);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    worker->files_time += read_stage_clock() - start;
    return file != INVALID_HANDLE_VALUE;
}

bool decode_frame(Worker* worker, const DataFrame& frame)
{
    const int64_t decode_start = read_stage_clock();
    if (ZSTD_findFrameCompressedSize(frame.bytes, frame.compressed_size) != frame.compressed_size)
        return record_failure(kDamaged, 0, 0);
    const size_t decoded =
        ZSTD_decompressDCtx(worker->decoder, worker->buffer, frame.content_size, frame.bytes, frame.compressed_size);
    if (ZSTD_isError(decoded) || decoded != frame.content_size)
        return record_failure(kDamaged, 0, 0);
    worker->decode_time += read_stage_clock() - decode_start;
    return true;
}

// False when the directories were not made: nothing is to be written.
bool wait_for_directories()
{
    if (!directories_made.load())
        WaitForSingleObject(directories_done, INFINITE);
    return directories_made.load() && !stopping();
}

// Puts the decoded frame's bytes where the index says they belong.
bool place_frame(Worker* worker, const DataFrame& frame)
{
    const uint64_t begin = frame.stream_offset;
    const uint64_t end = begin + frame.content_size;
    const uint32_t count = payload_entry_count();
    for (uint32_t number = payload_entry_at(begin); number < count && !stopping(); ++number) {
        const IndexedEntry entry = payload_entry(number);
        if (entry.header_offset >= end)
            break;
        // The header bytes in this frame must be those the index implies.
        const uint64_t header_end = entry.content_offset < end ? entry.content_offset : end;
        for (uint64_t at = entry.header_offset > begin ? entry.header_offset : begin; at < header_end; ++at) {
            if (worker->buffer[at - begin] != header_byte(entry, at - entry.header_offset))
                return record_failure(kDamaged, number, 0);
        }
        const uint64_t content_end = entry.content_offset + entry.size;
        const uint64_t from = entry.content_offset > begin ? entry.content_offset : begin;
        const uint64_t to = content_end < end ? content_end : end;
        if (from < to &&
            !write_content(worker, number, entry, from - entry.content_offset, worker->buffer + (from - begin), to - from))
            return false;
        if (entry.size == 0 && entry.header_offset >= begin && !make_empty_file(worker, number, entry))
            return false;
    }
    // The terminator: the stream's last two bytes, both 0.
    const uint64_t terminator = payload_stream_size() - 2;
    for (uint64_t at = terminator > begin ? terminator : begin; at < end; ++at) {
        if (worker->buffer[at - begin] != 0)
            return record_failure(kDamaged, 0, 0);
    }
    return true;
}

DWORD WINAPI run_worker(void* parameter)
{
    Worker* worker = static_cast<Worker*>(parameter);
    DataFrame frame;
    while (take_frame(&frame) && decode_frame(worker, frame) && wait_for_directories() && place_frame(worker, frame))
        add_unpack_progress(frame.compressed_size);
    return 0;
}

// The directories, in the index's order, as the front-to-back extraction
// makes them; the files are the workers'.
void make_directories()
{
    wchar_t entry_path[kEntryPathCapacity];
    const uint32_t count = payload_entry_count();
    const int64_t directories_start = read_stage_clock();
    for (uint32_t number = 0; number < count && !console_event_seen.load(); ++number) {
        copy_entry_path(entry_path, payload_entry(number));
        build_target_path(run_directory, entry_path);
        ensure_parent_directory(target_path);
    }
    add_stage_time(kTotalDirectories, directories_start);
}

// Also takes a half-made worker, as zstd accepts a null context here. The reset clears the thread
// handle and the times, so the handle must be closed and the times read before.
void release_worker(Worker& worker)
{
    ZSTD_freeDCtx(worker.decoder);
    if (worker.buffer != nullptr)
        VirtualFree(worker.buffer, 0, MEM_RELEASE);
    worker = Worker{};
}

void start_workers(unsigned count)
{
    for (unsigned i = 1; i < count; ++i)
        workers[i].thread = CreateThread(nullptr, 0, run_worker, &workers[i], 0, nullptr);
}

void report_failure()
{
    switch (failure.load()) {
    case kDamaged:
        fail_with_message(kPayloadDecodeFailed);
    // The path is built again from the entry number, because the worker's own copy was cleared
    // when it was released.
    case kOpenFailed: {
        wchar_t entry_path[kEntryPathCapacity];
        copy_entry_path(entry_path, payload_entry(failure_entry));
        build_target_path(run_directory, entry_path);
        fail_to_open_for_writing(target_path);
    }
    case kWriteFailed:
        fail_with_system_error(kUnpackFailed, failure_error);
    default:
        break;
    }
}
}  // namespace

unsigned unpack_worker_count(unsigned frame_count)
{
    const unsigned processors = usable_processor_count();
    unsigned count = processors < frame_count ? processors : frame_count;
    if (count > kMaxUnpackWorkers)
        count = kMaxUnpackWorkers;
    return count > 0 ? count : 1;
}

void unpack_in_parallel(const unsigned char* blob, uint64_t blob_size)
{
    failure.store(kNoFailure);
    directories_made.store(false);
    payload_index_open(blob, blob_size);
    begin_unpack_progress(blob_size);
    entry_states = static_cast<volatile LONG*>(
        VirtualAlloc(nullptr, sizeof(LONG) * (payload_entry_count() + uint64_t{1}), MEM_RESERVE | MEM_COMMIT,
                     PAGE_READWRITE));
    if (entry_states == nullptr)
        fail_with_message(kNoMemory);

    unsigned count = 0;
    unsigned wanted = unpack_worker_count(payload_frame_count());
    // Each worker holds a whole frame: large frames mean fewer workers.
    const uint64_t by_memory = kWorkerMemory / payload_largest_frame();
    if (wanted > by_memory)
        wanted = by_memory > 0 ? static_cast<unsigned>(by_memory) : 1;
    for (; count < wanted; ++count) {
        Worker& worker = workers[count];
        worker.decoder = ZSTD_createDCtx();
        worker.buffer = static_cast<unsigned char*>(
            VirtualAlloc(nullptr, payload_largest_frame(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (worker.decoder == nullptr || worker.buffer == nullptr) {
            release_worker(worker);
            break;
        }
    }
    if (count == 0)
        fail_with_message(kNoMemory);

    // The calling thread is worker 0, once it has made the directories; the
    // others start decoding at once (without the event, only after the
    // directories). A thread that cannot be started leaves its frames to the
    // others.
    directories_done = count > 1 ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    if (directories_done != nullptr)
        start_workers(count);
    make_directories();
    directories_made.store(!console_event_seen.load());
    if (directories_done != nullptr)
        SetEvent(directories_done);
    if (directories_made.load()) {
        mark_stage(kMarkEntriesMade);
        trace(L"unpacking: %lu entries in %lu frames on %u workers", static_cast<unsigned long>(payload_entry_count()),
              static_cast<unsigned long>(payload_frame_count()), count);
        if (directories_done == nullptr)
            start_workers(count);
        run_worker(&workers[0]);
    }
    for (unsigned i = 1; i < count; ++i) {
        if (workers[i].thread != nullptr) {
            WaitForSingleObject(workers[i].thread, INFINITE);
            CloseHandle(workers[i].thread);
        }
    }
    if (directories_done != nullptr)
        CloseHandle(directories_done);
    directories_done = nullptr;
    mark_stage(kMarkFramesDone);
    for (unsigned i = 0; i < count; ++i) {
        add_stage_span(kTotalDecode, workers[i].decode_time);
        add_stage_span(kTotalWrite, workers[i].write_time);
        add_stage_span(kTotalFiles, workers[i].files_time);
    }
    for (unsigned i = 0; i < count; ++i)
        release_worker(workers[i]);
    VirtualFree(const_cast<LONG*>(entry_states), 0, MEM_RELEASE);
    entry_states = nullptr;
    if (directories_made.load())
        report_failure();
}
