#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform.h"

namespace tarnwick::pack {

// Writes to a temporary file beside the final path; commit() renames it into
// place. Without a commit the temporary file is removed, so a failure never
// leaves a partial output and never touches an existing file at the path;
// nor does an interrupt (interrupt_removal.h).
class AtomicOutputFile {
public:
    // mode is applied through the umask, as for a file made by open() (POSIX).
    explicit AtomicOutputFile(std::filesystem::path final_path, unsigned mode = 0666);
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    // Appends at the end of what is written so far.
    void write(const void* data, std::size_t size);
    // Writes again, or reads back, bytes before the end (write_at may also
    // extend it): headers filled in once the content behind them is known.
    void write_at(std::uint64_t offset, const void* data, std::size_t size);
    void read_at(std::uint64_t offset, void* buffer, std::size_t size);
    void commit();

    // The size of the output so far.
    std::uint64_t bytes_written() const { return bytes_written_; }
    const std::filesystem::path& final_path() const { return final_path_; }

private:
    std::filesystem::path final_path_;
    std::filesystem::path temp_path_;
    std::unique_ptr<FileWriter> file_;
    std::uint64_t bytes_written_ = 0;
    bool committed_ = false;
    int interrupt_slot_ = -1;  // interrupt_removal.h
};

}  // namespace tarnwick::pack
