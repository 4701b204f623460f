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

void refuse_unsafe_entry_path(std::u16string_view path, const std::filesystem::path& file) {
    if (auto problem = entry_path_problem(path)) {
        throw PackError("unsafe entry path '" + printable_entry_path(path) + "' (" + *problem + ")", file);
    }
}

void refuse_unsafe_entry_paths(std::string_view frame, const std::filesystem::path& file, bool damage_allowed) {
    FrameReader reader(frame, file);
    EntryReader entries(reader);
    if (!damage_allowed) {
        while (auto entry = entries.next()) refuse_unsafe_entry_path(entry->path, file);
        return;
    }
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
    refuse_unsafe_entry_paths(frames, file, true);
}

}  // namespace tarnwick::pack
