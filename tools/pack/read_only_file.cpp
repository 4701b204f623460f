/*
 * Wraps one POSIX descriptor, opened in the constructor and closed in the destructor; a failed
 * open or read ends in fail(), which joins the system's reason with the path.
 */
#include "read_only_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pack_error.h"

namespace tarnwick::pack {

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
    // Throwing here skips the destructor, so close() never gets a negative descriptor.
    if (fd_ < 0) fail("cannot read file");
}

ReadOnlyFile::~ReadOnlyFile() { ::close(fd_); }

std::size_t ReadOnlyFile::read(char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd_, buffer + done, size - done);
        // A signal arrived before any byte did; ask for the same range again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("cannot read file");
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void ReadOnlyFile::fail(const char* what) const {
    // Reads errno, so call it straight after the failed system call.
    throw PackError(std::string(what) + " (" + std::strerror(errno) + ")", path_);
}

}  // namespace tarnwick::pack
