#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "blob_layout.h"
#include "blob_locator.h"

namespace tarnwick::pack {

// A blob file or built executable read into memory, with its blob found.
struct PayloadView {
    std::string file;
    LocatedBlob blob;

    std::string_view frame() const {
        return std::string_view(file).substr(blob.offset + kBlobMagic.size(), blob.frame_size);
    }
};

PayloadView open_payload(const std::filesystem::path& path);

// An entry path for display: UTF-8, control characters shown as '?'.
std::string printable_entry_path(std::u16string_view path);

// The entry paths of a payload from elsewhere, checked as they come: each
// one can be written safely below a directory on Windows, holds no name too
// long for Windows, and uses no name (letter case aside, as Windows compares
// names) as a file where another path uses it as a folder, or the other way
// round: a launcher could not write such a payload. The same file twice is
// allowed; the later entry replaces the earlier one.
class EntryPathCheck {
public:
    // Why this path, after those before it, cannot be written, or nullopt.
    std::optional<std::string> problem(std::u16string_view path);
    // The same as a PackError naming file.
    void refuse_unsafe(std::u16string_view path, const std::filesystem::path& file);

private:
    std::set<std::u16string> files_;    // folded to upper case
    std::set<std::u16string> folders_;  // folded to upper case
};

// EntryPathCheck for every entry path of a frame ('extract' before it
// writes anything); a frame that breaks off throws too.
void refuse_unwritable_entry_paths(std::string_view frame, const std::filesystem::path& file);

// The entry paths of a frame that a launcher must never write, as
// entry_path_problem judges them (not the names EntryPathCheck adds, which a
// launcher refuses when it meets them). A damaged frame can decode to any
// path: one is refused only when the data it came from decodes and checks
// soundly to the end, and damage is left to the launcher, which refuses a
// damaged payload.
void refuse_unsafe_entry_paths(std::string_view frame, const std::filesystem::path& file);

// A blob from any producer, which 'exe --blob' carries as it is: the launcher
// reads only the magic and the frames and refuses a damaged payload, so the
// magic (which implies a non-empty file) and the unsafe entry paths
// (refuse_unsafe_entry_paths) are what is checked here; 'verify' checks the
// rest. Throws a PackError naming file.
void check_blob_to_carry(std::string_view blob, const std::filesystem::path& file);

}  // namespace tarnwick::pack
