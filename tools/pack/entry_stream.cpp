/*
 * Serializes the scanned files into one entry stream and passes it to a sink piece by piece. Each
 * entry is a UTF-16LE path with a zero unit, an eight-byte little-endian size and the content; a
 * terminator closes the stream. The total can be computed beforehand from the recorded stamps, and
 * so each file must still match its stamp when it is read. A mismatch throws, possibly after part
 * of the stream has reached the sink.
 */
#include "entry_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pack_error.h"

namespace tarnwick::pack {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;

// Shifting makes the byte order independent of the host: 0x0416 is written as 16 04.
void append_le16(std::string& out, char16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

class ReadOnlyFile {
public:
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. When the
    // constructor throws, the destructor does not run, so a failed descriptor is never closed.
    explicit ReadOnlyFile(const std::filesystem::path& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
        if (fd_ < 0) fail("cannot read file");
    }

    FileStamp stamp() const { return stamp_of_open_file(fd_, path_); }
    ~ReadOnlyFile() { ::close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Fewer than size bytes only at the end of the file.
    std::size_t read(char* buffer, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(fd_, buffer + done, size - done);
            // A signal may interrupt a read before any data arrives; the same read is then tried
            // again.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail("cannot read file");
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

private:
    [[noreturn]] void fail(const char* what) {
        throw PackError(std::string(what) + " (" + std::strerror(errno) + ")", path_);
    }

    std::filesystem::path path_;
    int fd_;
};

// The stream's layout was fixed from the stamps taken at the scan, so a file
// that is not the same before and after its bytes are read is refused.
void refuse_if_changed(const SourceFile& file, bool changed) {
    if (!changed) return;
    throw PackError("file changed while packing (recorded " + std::to_string(file.stamp.size) + " bytes)",
                    file.source);
}

void write_content(const SourceFile& file, std::vector<char>& buffer, const ByteSink& sink) {
    ReadOnlyFile input(file.source);
    refuse_if_changed(file, input.stamp() != file.stamp);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = input.read(buffer.data(), buffer.size());
        if (got == 0) break;
        total += got;
        // Stops before surplus bytes reach the sink. If a file of 100 bytes grows to 150 after the
        // first stamp check, one read can return 150; nothing of it is sent, and the check below
        // throws.
        if (total > file.stamp.size) break;
        sink(buffer.data(), got);
    }
    // The byte count catches a file that was cut short, the second stamp one that was altered
    // while it was being read.
    refuse_if_changed(file, total != file.stamp.size || input.stamp() != file.stamp);
}

}  // namespace

std::string encode_entry_header(std::u16string_view path, std::uint64_t size) {
    std::string out;
    // Two bytes per unit, two for the closing zero and eight for the size: a path of 4 units makes
    // an 18-byte header.
    out.reserve(2 * path.size() + 10);
    for (char16_t unit : path) append_le16(out, unit);
    append_le16(out, 0);
    for (int byte = 0; byte < 8; ++byte) out.push_back(static_cast<char>((size >> (8 * byte)) & 0xFF));
    return out;
}

std::uint64_t entry_stream_size(const std::vector<SourceFile>& files) {
    std::uint64_t total = kEntryStreamTerminator.size();
    // Must agree with the header layout and the content written below; a change to one needs the
    // same change to the other.
    for (const SourceFile& file : files) total += 2 * (file.entry_path.size() + 1) + 8 + file.stamp.size;
    return total;
}

void write_entry_stream(const std::vector<SourceFile>& files, const ByteSink& sink) {
    // One buffer serves all files. It must not be empty, since a read of zero bytes would look
    // like the end of the file.
    std::vector<char> buffer(kReadChunk);
    for (const SourceFile& file : files) {
        const std::string header = encode_entry_header(file.entry_path, file.stamp.size);
        sink(header.data(), header.size());
        write_content(file, buffer, sink);
    }
    sink(kEntryStreamTerminator.data(), kEntryStreamTerminator.size());
}

}  // namespace tarnwick::pack
