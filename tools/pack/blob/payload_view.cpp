#include "payload_view.h"

#include <optional>

#include "entry_reader.h"
#include "file_contents.h"
#include "name_rules.h"
#include "pack_error.h"
#include "utf16.h"

namespace tarnwick::pack {

PayloadView open_payload(const std::filesystem::path& path) {
    PayloadView view;
    view.file = read_file_contents(path);
    view.blob = locate_blob(view.file, path);
    return view;
}

std::string printable_entry_path(std::u16string_view path) {
    std::string text = utf16_to_utf8(path);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

std::optional<std::string> EntryPathCheck::problem(std::u16string_view path) {
    if (auto problem = entry_path_problem(path)) return problem;
    if (auto problem = entry_name_length_problem(path)) return problem;
    const std::u16string folded = fold_case(path);
    if (folders_.count(folded)) return "the payload has a folder of this name";
    for (std::size_t cut = folded.find(u'\\'); cut != std::u16string::npos; cut = folded.find(u'\\', cut + 1)) {
        const std::u16string folder = folded.substr(0, cut);
        if (files_.count(folder)) {
            return "its folder '" + printable_entry_path(path.substr(0, cut)) + "' is a file of the payload";
        }
        folders_.insert(folder);
    }
    files_.insert(folded);
    return std::nullopt;
}

void EntryPathCheck::refuse_unsafe(std::u16string_view path, const std::filesystem::path& file) {
    if (auto problem = this->problem(path)) {
        throw PackError("unsafe entry path '" + printable_entry_path(path) + "' (" + *problem + ")", file);
    }
}

void refuse_unwritable_entry_paths(std::string_view frame, const std::filesystem::path& file) {
    FrameReader reader(frame, file);
    EntryReader entries(reader);
    EntryPathCheck paths;
    while (auto entry = entries.next()) paths.refuse_unsafe(entry->path, file);
}

void refuse_unsafe_entry_paths(std::string_view frame, const std::filesystem::path& file) {
    FrameReader reader(frame, file);
    EntryReader entries(reader);
    // A damaged frame can decode to anything before its checksum says so:
    // a path is refused only once the frames holding it have proved sound.
    std::optional<PackError> refusal;
    try {
        while (auto entry = entries.next()) {
            if (auto problem = entry_path_problem(entry->path)) {
                refusal = PackError("unsafe entry path '" + printable_entry_path(entry->path) + "' (" + *problem + ")",
                                    file);
                break;
            }
        }
    } catch (const EntryPathTooLong& error) {
        refusal = error;
    } catch (const PackError&) {
        return;  // damage before any unsafe path: the launcher refuses it
    }
    if (!refusal) return;
    try {
        char rest[64 * 1024];
        while (reader.read(rest, sizeof rest) == sizeof rest) {
        }
    } catch (const PackError&) {
        return;  // the path came from damaged data: the launcher refuses it
    }
    throw *refusal;
}

void check_blob_to_carry(std::string_view blob, const std::filesystem::path& file) {
    if (blob.substr(0, kBlobMagic.size()) != kBlobMagic) throw PackError("not a payload blob (no \"VYX\" magic)", file);
    // The frames alone, where the blob's trailer can be read: a path is
    // judged once the frames holding it have checked out to their end.
    std::string_view frames = blob.substr(kBlobMagic.size());
    try {
        frames = blob.substr(kBlobMagic.size(), locate_blob(blob, file).frame_size);
    } catch (const PackError&) {
        // A trailer that does not fit: the launcher refuses such a payload.
    }
    refuse_unsafe_entry_paths(frames, file);
}

}  // namespace tarnwick::pack
