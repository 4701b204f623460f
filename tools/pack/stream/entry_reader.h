#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame_reader.h"
#include "pack_error.h"

namespace tarnwick::pack {

// An entry path over the limit: refused like every unsafe path, also where
// damage further on is left to the launcher.
class EntryPathTooLong : public PackError {
public:
    using PackError::PackError;
};

struct EntryHeader {
    std::u16string path;
    std::uint64_t size = 0;
};

// Walks the entry stream of a payload frame. Malformed streams throw a
// PackError naming the file the frame came from.
class EntryReader {
public:
    explicit EntryReader(FrameReader& frame) : frame_(frame) {}

    // The next entry, or nullopt at the terminator. Whatever is left of the
    // previous entry's content is skipped first.
    std::optional<EntryHeader> next();

    // The current entry's content in pieces; 0 once it is all read.
    std::size_t read_content(char* destination, std::size_t size);

private:
    void read_exact(char* destination, std::size_t size, const char* what);

    FrameReader& frame_;
    std::uint64_t content_left_ = 0;
};

}  // namespace tarnwick::pack
