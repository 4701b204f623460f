#include "entry_reader.h"

#include <algorithm>
#include <vector>

#include "name_rules.h"
#include "pack_error.h"

namespace tarnwick::pack {

void EntryReader::read_exact(char* destination, std::size_t size, const char* what) {
    if (frame_.read(destination, size) != size) throw PackError(what, frame_.path());
}

std::optional<EntryHeader> EntryReader::next() {
    if (content_left_ > 0) {
        // Sized by what is left: most entries are read to their end first.
        std::vector<char> skip(static_cast<std::size_t>(std::min<std::uint64_t>(content_left_, 64 * 1024)));
        while (read_content(skip.data(), skip.size()) > 0) {
        }
    }

    EntryHeader entry;
    for (;;) {
        unsigned char unit[2];
        read_exact(reinterpret_cast<char*>(unit), 2, "the entry stream ends before its terminator");
        const char16_t value = static_cast<char16_t>(unit[0] | (unit[1] << 8));
        if (value == 0) break;
        if (entry.path.size() == kMaxEntryPathUnits) {
            throw EntryPathTooLong("an entry path is longer than 1023 UTF-16 units", frame_.path());
        }
        entry.path.push_back(value);
    }
    if (entry.path.empty()) return std::nullopt;

    unsigned char size[8];
    read_exact(reinterpret_cast<char*>(size), 8, "the entry stream ends inside an entry's size field");
    for (int byte = 7; byte >= 0; --byte) entry.size = (entry.size << 8) | size[byte];
    content_left_ = entry.size;
    return entry;
}

std::size_t EntryReader::read_content(char* destination, std::size_t size) {
    // Compared in 64 bits, so a large remainder is not cut down before min() sees it.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, content_left_));
    if (wanted == 0) return 0;
    const std::size_t got = frame_.read(destination, wanted);
    if (got != wanted) throw PackError("an entry's content runs past the end of the entry stream", frame_.path());
    content_left_ -= got;
    return got;
}

}  // namespace tarnwick::pack
