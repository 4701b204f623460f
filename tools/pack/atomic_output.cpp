/*
 * Writes an output file under a temporary name beside its destination and renames it into place
 * once it is complete, so a failed run leaves no half-written file at the final path. The
 * constructor opens the temporary file, write appends to it, and commit syncs, closes and renames
 * it as the last step. Until commit has succeeded, the destructor removes the temporary file.
 */
#include "atomic_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pack_error.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

// Reads errno, so it has to run right after the failing system call.
std::string system_error_text(const char* what) {
    return std::string(what) + " (" + std::strerror(errno) + ")";
}

// umask can only be read by setting it, hence the second call that puts it back. mkstemp takes no
// mode, so the constructor applies the mask itself: 0666 under 022 gives 0644.
mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

AtomicOutputFile::AtomicOutputFile(fs::path final_path, mode_t mode) : final_path_(std::move(final_path)) {
    const fs::path dir = final_path_.parent_path().empty() ? fs::path(".") : final_path_.parent_path();
    std::error_code error;
    if (final_path_.filename().empty()) throw PackError("output path names no file", final_path_);
    if (!fs::is_directory(dir, error)) throw PackError("output directory does not exist", dir);
    if (fs::is_directory(final_path_, error)) throw PackError("output path is a directory", final_path_);

    // The same directory keeps the rename within one file system.
    std::string pattern = (dir / ("." + final_path_.filename().string() + ".tmp-XXXXXX")).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) throw PackError(system_error_text("cannot create output file"), final_path_);
    temp_path_ = pattern;
    ::fchmod(fd_, mode & ~current_umask());
}

AtomicOutputFile::~AtomicOutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_path_.c_str());
}

void AtomicOutputFile::write(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t done = ::write(fd_, bytes, size);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) throw PackError(system_error_text("cannot write output file"), final_path_);
        bytes += done;
        size -= static_cast<std::size_t>(done);
        bytes_written_ += static_cast<std::uint64_t>(done);
    }
}

void AtomicOutputFile::commit() {
    if (::fsync(fd_) != 0) throw PackError(system_error_text("cannot write output file"), final_path_);
    const int fd = fd_;
    // Cleared before close, so that the destructor does not close the descriptor again when close
    // fails.
    fd_ = -1;
    if (::close(fd) != 0) throw PackError(system_error_text("cannot write output file"), final_path_);
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        throw PackError(system_error_text("cannot move output file into place"), final_path_);
    }
    committed_ = true;
}

}  // namespace tarnwick::pack
