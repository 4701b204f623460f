/*
 * Implements file access, path conversion and threading on Win32. File errors are reported through
 * fail, which turns the calling thread's last error into text and throws, so nothing that changes
 * that error may run between the failed call and fail. Handles are kept as std::intptr_t and cast
 * back with handle_of. A FileWriter writes in sequence or at offsets and is then closed
 * explicitly, which is where late errors surface; its destructor reports none. run_on_threads
 * returns once the threads it started have ended.
 */
#include "platform.h"

#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include <vector>

#include "pack_error.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

// The system's text for an error code, with the number as a fallback.
std::string system_error_text(DWORD code) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, hence the cast of &text below. The buffer must go back through LocalFree, once its
    // characters have been copied into wide.
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return "error " + std::to_string(code);
    std::wstring wide(text, length);
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
    return fs::path(wide).u8string();
}

// GetLastError() is taken first, before anything else can change it.
[[noreturn]] void fail(const char* what, const fs::path& path) {
    const DWORD code = GetLastError();
    throw system_failure(what, system_error_text(code), path);
}

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

void prepare_allocator() {}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::string path_text(const fs::path& path) { return path.u8string(); }

fs::path path_from_argument(std::string_view text) { return fs::u8path(text.begin(), text.end()); }

fs::path path_from_environment(const char* name) {
    const std::wstring wide_name = fs::path(name).native();
    const wchar_t* value = _wgetenv(wide_name.c_str());
    return value != nullptr ? fs::path(value) : fs::path();
}

fs::path own_executable_path() {
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A path that doesn't fit is truncated and reported as the full buffer size, so a length of
    // 32768 means an incomplete name and gives an empty path, as failure does.
    if (length == 0 || length >= name.size()) return {};
    name.resize(length);
    return fs::path(name);
}

std::optional<std::u16string> name_utf16(const fs::path& name) {
    // wchar_t is a 16-bit UTF-16 unit on Windows, so the units are copied unchanged, unpaired
    // surrogates included, and the result is never nullopt here.
    const std::wstring& wide = name.native();
    return std::u16string(wide.begin(), wide.end());
}

char16_t upper_case_unit(char16_t unit) {
    wchar_t in = static_cast<wchar_t>(unit);
    wchar_t out = in;
    // Maps exactly one unit under the invariant locale, so the user's language settings don't
    // affect the result. If the mapping fails, the unit comes back unchanged.
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) != 1) return unit;
    return static_cast<char16_t>(out);
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target;
// the scan refuses links before anything is read.
FileReader::FileReader(const fs::path& path, Links links)
    : path_(path),
      handle_(reinterpret_cast<std::intptr_t>(
          CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                      (links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0) | FILE_FLAG_SEQUENTIAL_SCAN,
                      nullptr))) {
    // Throwing from the constructor means the destructor doesn't run, so CloseHandle never sees
    // the invalid handle. The share mode above leaves out writing: while the reader is open,
    // others can't open the file for writing, but can delete or rename it.
    if (handle_of(handle_) == INVALID_HANDLE_VALUE) fail("cannot read file", path_);
}

FileReader::~FileReader() { CloseHandle(handle_of(handle_)); }

// Loops until size bytes have arrived or the file ends, so a result smaller than size means end of
// file.
std::size_t FileReader::read(char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // ReadFile takes a 32-bit count, so a request is cut into pieces of at most 1 GiB: 2.5 GiB
        // is asked for as 1, 1 and 0.5 GiB. Casting the size directly would turn 4 GiB into 0.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handle_of(handle_), buffer + done, chunk, &got, nullptr)) fail("cannot read file", path_);
        if (got == 0) break;
        done += got;
    }
    return done;
}

// The volume and file index say which file it is; NTFS keeps a change time
// that, as on POSIX, every write moves.
FileStamp FileReader::stamp() const {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(handle_of(handle_), &info) ||
        !GetFileInformationByHandleEx(handle_of(handle_), FileBasicInfo, &basic, sizeof basic)) {
        fail("cannot read file", path_);
    }
    // The index and size arrive as 32-bit halves. The high half is widened before the shift: high
    // 1 and low 5 give 4294967301.
    return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
            (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
            static_cast<std::int64_t>(basic.ChangeTime.QuadPart), static_cast<std::int64_t>(basic.LastWriteTime.QuadPart)};
}

FileWriter::FileWriter(const fs::path& path, Open how, unsigned) : path_(path), handle_(0) {
    // Shared for deletion only: an interrupt removes a temporary output
    // while it is open (interrupt_removal.h).
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                how == Open::exclusive ? CREATE_NEW : CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) fail("cannot create file", path_);
    handle_ = reinterpret_cast<std::intptr_t>(handle);
}

FileWriter::~FileWriter() {
    // Zero marks a writer that close() has already dealt with.
    if (handle_ != 0) CloseHandle(handle_of(handle_));
}

void FileWriter::write(const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(handle_of(handle_), data, chunk, &done, nullptr)) fail("cannot write file", path_);
        data += done;
        size -= done;
    }
}

namespace {

// Splits a 64-bit offset into the two halves that OVERLAPPED carries: 4294967301 becomes
// OffsetHigh 1 and Offset 5.
OVERLAPPED at_offset(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

}  // namespace

// The handle is synchronous, so the call still blocks and OVERLAPPED only supplies the position.
// The file pointer moves too: a following write() continues after the last byte written here, not
// where the previous write() stopped.
void FileWriter::write_at(std::uint64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        OVERLAPPED where = at_offset(offset);
        DWORD done = 0;
        if (!WriteFile(handle_of(handle_), data, chunk, &done, &where)) fail("cannot write file", path_);
        data += done;
        offset += done;
        size -= done;
    }
}

void FileWriter::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        OVERLAPPED where = at_offset(offset);
        DWORD got = 0;
        if (!ReadFile(handle_of(handle_), buffer, chunk, &got, &where)) fail("cannot read file", path_);
        if (got == 0) {
            // Unlike FileReader::read, running out of data is an error here. ReadFile has
            // succeeded at this point, so the last error is set by hand for fail to pick up.
            SetLastError(ERROR_HANDLE_EOF);
            fail("cannot read file", path_);
        }
        buffer += got;
        offset += got;
        size -= got;
    }
}

void FileWriter::close(bool flush_to_disk) {
    HANDLE handle = handle_of(handle_);
    // Cleared before anything can throw, so the destructor won't close the same handle twice.
    handle_ = 0;
    if (flush_to_disk && !FlushFileBuffers(handle)) {
        // CloseHandle may overwrite the last error, so the flush error is saved and put back for
        // fail to report.
        const DWORD code = GetLastError();
        CloseHandle(handle);
        SetLastError(code);
        fail("cannot write file", path_);
    }
    if (!CloseHandle(handle)) fail("cannot write file", path_);
}

void move_into_place(const fs::path& from, const fs::path& to) {
    // Replaces an existing target. Without MOVEFILE_COPY_ALLOWED a move to another volume fails,
    // so both paths must be on the same one.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail("cannot move output file into place", to);
    }
}

namespace {
struct ThreadWork {
    const std::function<void(unsigned)>* work;
    unsigned number;
};

DWORD WINAPI run_thread_work(void* parameter) {
    const auto* item = static_cast<const ThreadWork*>(parameter);
    (*item->work)(item->number);
    return 0;
}
}  // namespace

// The cross compiler's thread model has no std::thread: Win32 threads.
struct Monitor::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;
void Monitor::lock() { AcquireSRWLockExclusive(&state_->lock); }
void Monitor::unlock() { ReleaseSRWLockExclusive(&state_->lock); }
// The caller must hold the lock, which is released during the sleep and held again on return.
// Wakeups can be spurious, so the awaited condition has to be tested again in a loop.
void Monitor::wait() { SleepConditionVariableSRW(&state_->condition, &state_->lock, INFINITE, 0); }
void Monitor::notify_all() { WakeAllConditionVariable(&state_->condition); }

void run_on_threads(unsigned threads, const std::function<void(unsigned)>& work) {
    std::vector<ThreadWork> items;
    // Threads keep pointers into items, so it must never reallocate while they run.
    items.reserve(threads);
    std::vector<HANDLE> started;
    for (unsigned number = 1; number < threads; ++number) {
        items.push_back({&work, number});
        HANDLE thread = CreateThread(nullptr, 0, run_thread_work, &items.back(), 0, nullptr);
        // Too few threads is not an error: the numbers not started are simply never run, so work
        // can't rely on seeing each one. With threads at 4, numbers 1 to 3 get new threads and 0
        // runs on the caller; 0 or 1 runs only work(0).
        if (thread == nullptr) break;
        started.push_back(thread);
    }
    work(0);
    for (HANDLE thread : started) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

}  // namespace tarnwick::pack
