#include "platform.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pack_error.h"
#include "utf16.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

// errno is read as a default argument, at the call, before building the message can change it. A
// caller that has made other calls since the failure passes the saved value itself.
[[noreturn]] void fail(const char* what, const fs::path& path, int error = errno) {
    throw system_failure(what, error, path);
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

void prepare_allocator() {
    // Fixed, the threshold no longer rises as big blocks are freed (which
    // would keep later ones in the heap); one arena instead of 64 MiB
    // reserved for each thread that allocates.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_ARENA_MAX, 1);
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string path_text(const fs::path& path) { return path.string(); }

fs::path path_from_argument(std::string_view text) { return fs::path(std::string(text)); }

fs::path path_from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? fs::path(value) : fs::path();
}

fs::path own_executable_path() {
    std::error_code error;
    // With an error code to fill, a missing /proc gives an empty path instead of an exception.
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : path;
}

std::optional<std::u16string> name_utf16(const fs::path& name) { return utf8_to_utf16(name.native()); }

// The C.UTF-8 locale gives a close enough mapping; without it, none.
char16_t upper_case_unit(char16_t unit) {
    // Made once, on the first call, and kept for the life of the process; threads that arrive
    // together wait for the one that initializes it.
    static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8_locale == locale_t{}) return unit;
    const wint_t upper = towupper_l(static_cast<wint_t>(unit), utf8_locale);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

FileReader::FileReader(const fs::path& path, Links links)
    : path_(path), handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0))) {
    if (handle_ < 0) fail("cannot read file", path_);
}

// No check for a failed open: the constructor throws then, and an object that was never completed
// is not destroyed.
FileReader::~FileReader() { ::close(fd_of(handle_)); }

std::size_t FileReader::read(char* buffer, std::size_t size) {
    std::size_t done = 0;
    // One read may return less than asked before the end of the file; only 0 means the end.
    while (done < size) {
        const ssize_t got = ::read(fd_of(handle_), buffer + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("cannot read file", path_);
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// A rewrite to the same length still moves the inode's change time, which
// the owner of the file cannot set back.
FileStamp FileReader::stamp() const {
    struct stat info {};
    if (::fstat(fd_of(handle_), &info) != 0) fail("cannot read file", path_);
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_ctim.tv_sec),
            static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

FileWriter::FileWriter(const fs::path& path, Open how, unsigned mode) : path_(path), handle_(-1) {
    // Opened for reading too, since read_at uses the same descriptor. O_EXCL makes open fail on an
    // existing file; O_TRUNC empties it at once.
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (how == Open::exclusive ? O_EXCL : O_TRUNC);
    handle_ = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    if (handle_ < 0) fail("cannot create file", path_);
}

FileWriter::~FileWriter() {
    if (handle_ >= 0) ::close(fd_of(handle_));
}

void FileWriter::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd_of(handle_), data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) fail("cannot write file", path_);
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

void FileWriter::close(bool flush_to_disk) {
    const int fd = fd_of(handle_);
    // Cleared before anything can throw, so that the destructor does not close the descriptor
    // again, when its number may already belong to another file.
    handle_ = -1;
    if (flush_to_disk && ::fsync(fd) != 0) {
        // close can overwrite errno, and the error to report is the one from fsync.
        const int error = errno;
        ::close(fd);
        fail("cannot write file", path_, error);
    }
    if (::close(fd) != 0) fail("cannot write file", path_);
}

void move_into_place(const fs::path& from, const fs::path& to) {
    // Both paths must be on one file system; rename does not copy across.
    if (::rename(from.c_str(), to.c_str()) != 0) fail("cannot move output file into place", to);
}

void FileWriter::write_at(std::uint64_t offset, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::pwrite(fd_of(handle_), data, size, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) fail("cannot write file", path_);
        data += done;
        offset += static_cast<std::uint64_t>(done);
        size -= static_cast<std::size_t>(done);
    }
}

void FileWriter::read_at(std::uint64_t offset, char* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::pread(fd_of(handle_), buffer, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("cannot read file", path_);
        // A return of 0 sets no errno, so EIO is given explicitly.
        if (got == 0) fail("cannot read file", path_, EIO);
        buffer += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
}

struct Monitor::State {
    std::mutex mutex;
    std::condition_variable condition;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;
void Monitor::lock() { state_->mutex.lock(); }
void Monitor::unlock() { state_->mutex.unlock(); }

void Monitor::wait() {
    // The caller already holds the mutex through lock(), so the guard adopts it; release() then
    // keeps the guard's destructor from unlocking what the caller still expects to hold.
    std::unique_lock<std::mutex> held(state_->mutex, std::adopt_lock);
    state_->condition.wait(held);
    held.release();
}

void Monitor::notify_all() { state_->condition.notify_all(); }

void run_on_threads(unsigned threads, const std::function<void(unsigned)>& work) {
    std::vector<std::thread> started;
    // For 0 or 1 no thread is started and work still runs once, on the caller. The loop stops at
    // the first failed start, so the numbers that run have no gaps: with threads 8, if the third
    // start fails, 0, 1 and 2 run.
    for (unsigned number = 1; number < threads; ++number) {
        try {
            started.emplace_back(work, number);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
    for (std::thread& thread : started) thread.join();
}

}  // namespace tarnwick::pack
