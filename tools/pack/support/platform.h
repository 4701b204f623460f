#pragma once

// What differs between the packer built for Linux and for Windows; the rest
// of the packer is the same code on both. platform_posix.cpp and
// platform_windows.cpp implement it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "file_stamp.h"

namespace tarnwick::pack {

// Sets the allocator up for the packer's few large buffers, shared by its
// threads: each one given back to the system when freed, and no reserve per
// thread, so that the address space in use stays close to what is held.
void prepare_allocator();

bool stderr_is_terminal();

// A path as UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& path);

// A command-line argument (UTF-8 on both systems) as a path.
std::filesystem::path path_from_argument(std::string_view text);

// An environment variable's value as a path; empty when it is not set.
std::filesystem::path path_from_environment(const char* name);

// The full path of this program's executable file, symbolic links resolved
// on Linux; empty if the system cannot tell.
std::filesystem::path own_executable_path();

// One file or directory name in UTF-16; nullopt if the system's name
// cannot be converted (not UTF-8 on Linux).
std::optional<std::u16string> name_utf16(const std::filesystem::path& name);

// The upper case of a BMP character outside ASCII, as close as the system
// gets to the table Windows compares file names with.
char16_t upper_case_unit(char16_t unit);

// A file opened for reading. Throws a PackError naming the path on failure.
class FileReader {
public:
    // The application folder's files are read as they are, never through a
    // link (refuse); a file the user names may be a link to it (follow).
    enum class Links { refuse, follow };
    FileReader(const std::filesystem::path& path, Links links);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Fewer than size bytes only at the end of the file.
    std::size_t read(char* buffer, std::size_t size);
    FileStamp stamp() const;

private:
    std::filesystem::path path_;
    std::intptr_t handle_;
};

// A file opened for writing, not through a symbolic link: a new one
// (exclusive) or an existing one cut to length 0 (replace). mode applies on
// POSIX only, through the umask. Throws a PackError naming the path.
class FileWriter {
public:
    enum class Open { exclusive, replace };
    FileWriter(const std::filesystem::path& path, Open how, unsigned mode = 0666);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    void write(const char* data, std::size_t size);
    // At a given offset, without moving where write() goes on POSIX; on
    // Windows write() then goes on after these bytes, so a caller uses one
    // kind of write or the other.
    void write_at(std::uint64_t offset, const char* data, std::size_t size);
    // Bytes written before; all of them or a PackError.
    void read_at(std::uint64_t offset, char* buffer, std::size_t size);
    // Flushes to disk and closes; failures throw.
    void close(bool flush_to_disk);

private:
    std::filesystem::path path_;
    std::intptr_t handle_;
};

// Renames from over to (replacing it) in one step. Throws a PackError naming to.
void move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// A lock with one condition to wait on, for the threads of run_on_threads.
class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void lock();
    void unlock();
    // With the lock held: gives it up until notify_all (or a spurious wake),
    // then holds it again.
    void wait();
    void notify_all();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs work(thread number) on threads threads at once, number 0 on the
// calling thread, and returns when all have returned. work must not throw.
// Fewer threads run when the system cannot start more.
void run_on_threads(unsigned threads, const std::function<void(unsigned)>& work);

}  // namespace tarnwick::pack
