#include "atomic_output.h"

#include <algorithm>
#include <random>
#include <string>

#include "interrupt_removal.h"
#include "pack_error.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

// ".NAME.tmp-XXXXXX" beside the output; created exclusively, so a name that
// is taken is skipped and nothing that exists is opened.
std::unique_ptr<FileWriter> create_temp_beside(const fs::path& final_path, unsigned mode, fs::path& temp_path) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    const fs::path dir = final_path.parent_path().empty() ? fs::path(".") : final_path.parent_path();
    for (int attempt = 0;; ++attempt) {
        std::string suffix = ".tmp-";
        // sizeof counts the string's closing 0 byte, hence the - 1, which leaves 62 characters to
        // pick from.
        for (int i = 0; i < 6; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
        // += appends without a separator: for out/app.exe this gives, say,
        // out/.app.exe.tmp-x7Qb2K.
        temp_path = dir / (fs::path(".") += final_path.filename()) += suffix;
        std::error_code error;
        // After 100 taken names the next one goes to the exclusive open regardless, so the loop
        // ends with a file or an error.
        if (fs::exists(fs::symlink_status(temp_path, error)) && attempt < 100) continue;
        return std::make_unique<FileWriter>(temp_path, FileWriter::Open::exclusive, mode);
    }
}

}  // namespace

AtomicOutputFile::AtomicOutputFile(fs::path final_path, unsigned mode) : final_path_(std::move(final_path)) {
    const fs::path dir = final_path_.parent_path().empty() ? fs::path(".") : final_path_.parent_path();
    std::error_code error;
    if (final_path_.filename().empty()) throw PackError("output path names no file", final_path_);
    if (!fs::is_directory(dir, error)) throw PackError("output directory does not exist", dir);
    if (fs::is_directory(final_path_, error)) throw PackError("output path is a directory", final_path_);
    try {
        const InterruptHold hold;
        file_ = create_temp_beside(final_path_, mode, temp_path_);
        interrupt_slot_ = remove_on_interrupt(temp_path_);
    } catch (const PackError& failure) {
        throw PackError(std::string("cannot create output file: ") + failure.what(), final_path_);
    }
}

AtomicOutputFile::~AtomicOutputFile() {
    file_.reset();
    const InterruptHold hold;
    if (!committed_ && !temp_path_.empty()) {
        std::error_code ignored;
        fs::remove(temp_path_, ignored);
    }
    forget_on_interrupt(interrupt_slot_);
}

void AtomicOutputFile::write(const void* data, std::size_t size) { write_at(bytes_written_, data, size); }

void AtomicOutputFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    try {
        file_->write_at(offset, static_cast<const char*>(data), size);
    } catch (const PackError& failure) {
        throw PackError(std::string("cannot write output file: ") + failure.what(), final_path_);
    }
    // write() appends at this position, so rewriting earlier bytes must not lower it. With 1000
    // bytes written, 64 at offset 0 leave it at 1000, while 64 at offset 990 raise it to 1054.
    bytes_written_ = std::max(bytes_written_, offset + size);
}

void AtomicOutputFile::read_at(std::uint64_t offset, void* buffer, std::size_t size) {
    try {
        file_->read_at(offset, static_cast<char*>(buffer), size);
    } catch (const PackError& failure) {
        throw PackError(std::string("cannot read back output file: ") + failure.what(), final_path_);
    }
}

void AtomicOutputFile::commit() {
    try {
        file_->close(true);
    } catch (const PackError& failure) {
        throw PackError(std::string("cannot write output file: ") + failure.what(), final_path_);
    }
    file_.reset();
    const InterruptHold hold;
    move_into_place(temp_path_, final_path_);
    committed_ = true;
    forget_on_interrupt(interrupt_slot_);
    interrupt_slot_ = -1;
}

}  // namespace tarnwick::pack
