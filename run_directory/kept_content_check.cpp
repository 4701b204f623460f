#include "run_directory/kept_content_check.h"

#include "base/processor_count.h"
#include "base/trace.h"
#include "run_directory/kept_paths.h"

#include <windows.h>

#define XXH_STATIC_LINKING_ONLY
#include <common/xxhash.h>

namespace {
// One read per call: large and page-aligned, so that a file of a few
// megabytes takes a few calls.
constexpr DWORD kReadSize = 1u << 20;
// The buffer of kept_content_hash, and of the check when the large ones
// cannot be had.
constexpr DWORD kSmallReadSize = 1u << 16;

enum Verdict : LONG {
    kMatches = 0,
    kNotAsListed,      // missing, not a plain file, another size or time
    kContentDiffers,   // or it cannot be read
};

// One worker's own buffers; only that worker touches them while the check
// runs.
struct Worker {
    HANDLE thread;
    unsigned char* buffer;
    DWORD buffer_size;
    wchar_t path[kKeptPathCapacity];
};

// The check in progress. The calling thread writes list, directory and
// with_content before any worker starts, and reads `verdict` after every
// worker has ended; while they run, `next` and `failed` change only
// through interlocked calls, and `verdict` only by the one worker whose
// exchange set `failed`.
struct Check {
    const KeptList* list;
    const wchar_t* directory;
    bool with_content;
    volatile LONG next;    // the next entry to take
    volatile LONG failed;  // 1 + the entry found not to match; 0 while none is
    LONG verdict;
    Worker workers[kMaxCheckWorkers];
};

Check check;
unsigned char small_buffer[kSmallReadSize];

bool stopped()
{
    return check.failed != 0;
}

// Hashes the file at `path` through `buffer`; false when it cannot be
// opened or read (GetLastError says why), or when `stop` says the answer
// is no longer needed.
bool hash_file(const wchar_t* path, unsigned char* buffer, DWORD buffer_size, bool (*stop)(), uint64_t& hash)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    XXH64_state_t state;
    XXH64_reset(&state, 0);
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, buffer_size, &got, nullptr) != FALSE) && got > 0) {
        XXH64_update(&state, buffer, got);
        if (stop != nullptr && stop()) {
            ok = false;
            break;
        }
    }
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    hash = XXH64_digest(&state);
    return ok;
}

// The listed file `index` against what lies below the directory.
Verdict check_file(Worker& worker, uint32_t index)
{
    const KeptList& list = *check.list;
    const KeptFile& file = list.files[index];
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!make_kept_path(worker.path, check.directory, kept_file_path(list, index)) ||
        !GetFileAttributesExW(worker.path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        kept_size_value(data.nFileSizeHigh, data.nFileSizeLow) != file.size ||
        kept_time_value(data.ftLastWriteTime) != file.write_time)
        return kNotAsListed;
    if (!check.with_content)
        return kMatches;
    uint64_t hash = 0;
    const bool read = hash_file(worker.path, worker.buffer, worker.buffer_size, stopped, hash);
    if (!read && GetLastError() == ERROR_SHARING_VIOLATION) {
        trace(L"kept file %ls: held by another process, unreadable to the loader too: its size and time match",
              kept_file_path(list, index));
        return kMatches;
    }
    return read && hash == file.hash ? kMatches : kContentDiffers;
}

// A worker: takes the next entry until none is left or one did not match.
DWORD WINAPI check_files(void* parameter)
{
    Worker& worker = *static_cast<Worker*>(parameter);
    const LONG count = static_cast<LONG>(check.list->count);
    while (!stopped()) {
        const LONG index = InterlockedIncrement(&check.next) - 1;
        if (index >= count)
            break;
        const Verdict verdict = check_file(worker, static_cast<uint32_t>(index));
        if (verdict != kMatches) {
            if (InterlockedCompareExchange(&check.failed, index + 1, 0) == 0)
                check.verdict = verdict;
            break;
        }
    }
    return 0;
}

// The workers' read buffers, one block; false when it cannot be had (the
// check then runs on this thread alone, with the small buffer).
bool give_buffers(unsigned workers)
{
    auto* block = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, static_cast<SIZE_T>(workers) * kReadSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (block == nullptr)
        return false;
    for (unsigned i = 0; i < workers; ++i) {
        check.workers[i].buffer = block + static_cast<SIZE_T>(i) * kReadSize;
        check.workers[i].buffer_size = kReadSize;
    }
    return true;
}
}  // namespace

unsigned check_worker_count(uint32_t files, uint64_t bytes)
{
    const uint64_t by_files = (files + uint64_t{kFilesPerCheckWorker} - 1) / kFilesPerCheckWorker;
    const uint64_t by_bytes = (bytes + kBytesPerCheckWorker - 1) / kBytesPerCheckWorker;
    uint64_t workers = by_files > by_bytes ? by_files : by_bytes;
    const unsigned processors = usable_processor_count();
    if (workers > processors)
        workers = processors;
    if (workers > kMaxCheckWorkers)
        workers = kMaxCheckWorkers;
    return workers > 0 ? static_cast<unsigned>(workers) : 1;
}

bool kept_content_hash(const wchar_t* path, uint64_t& hash)
{
    return hash_file(path, small_buffer, kSmallReadSize, nullptr, hash);
}

bool kept_files_match(const KeptList& list, const wchar_t* directory, bool with_content)
{
    if (with_content && !list.with_content)
        return false;
    check.list = &list;
    check.directory = directory;
    check.with_content = with_content;
    check.next = 0;
    check.failed = 0;
    check.verdict = kMatches;
    // Without the content the check is one look at each file's attributes:
    // threads would cost more than they save.
    uint64_t bytes = 0;
    for (uint32_t i = 0; with_content && i < list.count; ++i)
        bytes += list.files[i].size;
    unsigned workers = with_content ? check_worker_count(list.count, bytes) : 1;
    const bool large_buffers = with_content && give_buffers(workers);
    if (!large_buffers) {
        workers = 1;
        check.workers[0].buffer = small_buffer;
        check.workers[0].buffer_size = kSmallReadSize;
    }
    // This thread is worker 0; a helper that cannot be started leaves its
    // share to the others.
    unsigned started = 1;
    for (unsigned i = 1; i < workers; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, check_files, &check.workers[started], 0, nullptr);
        if (thread != nullptr)
            check.workers[started++].thread = thread;
    }
    check_files(&check.workers[0]);
    for (unsigned i = 1; i < started; ++i) {
        WaitForSingleObject(check.workers[i].thread, INFINITE);
        CloseHandle(check.workers[i].thread);
        check.workers[i].thread = nullptr;
    }
    if (large_buffers)
        VirtualFree(check.workers[0].buffer, 0, MEM_RELEASE);
    if (check.failed == 0)
        return true;
    const wchar_t* failed = kept_file_path(list, static_cast<uint32_t>(check.failed - 1));
    if (check.verdict == kNotAsListed)
        trace(L"kept file %ls: missing, not a plain file, or not of its recorded size and time", failed);
    else
        trace(L"kept file %ls: its content is not what was recorded", failed);
    return false;
}
