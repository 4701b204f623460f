#include "entry_stream.h"

#include "pack_error.h"
#include "platform.h"

namespace tarnwick::pack {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;

void append_le16(std::string& out, char16_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
}

// The stream's layout was fixed from the stamps taken at the scan, so a file
// that is not the same before and after its bytes are read is refused.
void refuse_if_changed(const SourceFile& file, bool changed) {
    if (!changed) return;
    throw PackError("file changed while packing (recorded " + std::to_string(file.stamp.size) + " bytes)",
                    file.source);
}

void write_content(const SourceFile& file, std::vector<char>& buffer, const ByteSink& sink) {
    FileReader input(file.source, FileReader::Links::refuse);
    refuse_if_changed(file, input.stamp() != file.stamp);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = input.read(buffer.data(), buffer.size());
        if (got == 0) break;
        total += got;
        if (total > file.stamp.size) break;
        sink(buffer.data(), got);
    }
    refuse_if_changed(file, total != file.stamp.size || input.stamp() != file.stamp);
}

}  // namespace

std::string encode_entry_header(std::u16string_view path, std::uint64_t size) {
    std::string out;
    // Two bytes per unit, 2 for the closing 0 unit and 8 for the size.
    out.reserve(2 * path.size() + 10);
    for (char16_t unit : path) append_le16(out, unit);
    append_le16(out, 0);
    for (int byte = 0; byte < 8; ++byte) out.push_back(static_cast<char>((size >> (8 * byte)) & 0xFF));
    return out;
}

std::uint64_t entry_stream_size(const std::vector<SourceFile>& files) {
    std::uint64_t total = kEntryStreamTerminator.size();
    // "a.txt" with 100 bytes of content adds 2 * 6 + 8 + 100 = 120.
    for (const SourceFile& file : files) total += 2 * (file.entry_path.size() + 1) + 8 + file.stamp.size;
    return total;
}

void write_entry_stream(const std::vector<SourceFile>& files, const ByteSink& sink) {
    std::vector<char> buffer(kReadChunk);
    for (const SourceFile& file : files) {
        const std::string header = encode_entry_header(file.entry_path, file.stamp.size);
        sink(header.data(), header.size());
        write_content(file, buffer, sink);
    }
    sink(kEntryStreamTerminator.data(), kEntryStreamTerminator.size());
}

}  // namespace tarnwick::pack
