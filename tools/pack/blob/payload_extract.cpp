#include "payload_extract.h"

#include <vector>

#include "entry_reader.h"
#include "pack_error.h"
#include "platform.h"
#include "utf16.h"

namespace fs = std::filesystem;

namespace tarnwick::pack {

namespace {

fs::path target_path(const fs::path& root, std::u16string_view entry_path) {
    fs::path target = root;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = entry_path.find(u'\\', start);
        target /= path_from_argument(utf16_to_utf8(entry_path.substr(start, end == std::u16string_view::npos ? end : end - start)));
        if (end == std::u16string_view::npos) return target;
        start = end + 1;
    }
}

// Makes the directories below root, refusing to pass through a symbolic
// link that might lead outside it.
void make_directories(const fs::path& root, const fs::path& relative_dir) {
    fs::path dir = root;
    for (const fs::path& component : relative_dir) {
        dir /= component;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(dir, error);
        if (fs::is_symlink(status)) throw PackError("refusing to extract through a symbolic link", dir);
        if (fs::is_directory(status)) continue;
        if (!fs::create_directory(dir, error) || error) {
            throw system_failure("cannot create directory", error, dir);
        }
    }
}

void write_entry(EntryReader& entries, const fs::path& target, std::vector<char>& buffer) {
    FileWriter file(target, FileWriter::Open::replace);
    for (std::size_t got; (got = entries.read_content(buffer.data(), buffer.size())) > 0;) file.write(buffer.data(), got);
    file.close(false);
}

}  // namespace

std::uint64_t extract_payload(const PayloadView& payload, const fs::path& file, const fs::path& root) {
    refuse_unwritable_entry_paths(payload.frame(), file);

    std::error_code error;
    fs::create_directories(root, error);
    if (error || !fs::is_directory(root)) throw PackError("cannot create output directory", root);

    FrameReader frame(payload.frame(), file);
    EntryReader entries(frame);
    std::vector<char> buffer(1 << 20);
    std::uint64_t count = 0;
    while (auto entry = entries.next()) {
        const fs::path target = target_path(root, entry->path);
        make_directories(root, target.parent_path().lexically_relative(root));
        write_entry(entries, target, buffer);
        ++count;
    }
    return count;
}

}  // namespace tarnwick::pack
