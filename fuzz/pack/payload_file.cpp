// Any file given to 'list', 'verify', 'extract' or 'exe --blob': a blob
// file or a built launcher (the blob found inside its sections), whatever
// its bytes. Each command's reading runs on it: the blob's location, the
// walk over the entries that 'list' shows, everything 'verify' checks, the
// path checks that 'extract' makes before it writes, and what 'exe --blob'
// checks of a blob it carries. What one accepts, the others that read less
// must accept too; and what 'verify' passes, Windows could write (no name
// too long, none both a file and a folder), and 'extract' writes into an
// empty folder, every file as the last entry of its path holds it (as a
// launcher writes its run directory), where Linux can hold its names.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "entry_reader.h"
#include "frame_layout_check.h"
#include "fuzz_support.h"
#include "file_contents.h"
#include "pack_error.h"
#include "payload_extract.h"
#include "payload_verify.h"
#include "payload_view.h"
#include "utf16.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;

namespace fs = std::filesystem;

namespace {

const fs::path kFile = "fuzz-input";

struct Listing {
    std::uint64_t entries = 0;
    std::uint64_t content_bytes = 0;
    std::uint64_t stream_bytes = 0;
};

// What 'list' reads: every entry, the frames to their end and, in the
// multi-frame layout, the layout.
Listing list_payload(const PayloadView& payload) {
    Listing listing;
    FrameReader frame(payload.frame(), kFile);
    EntryReader entries(frame);
    while (auto entry = entries.next()) {
        ++listing.entries;
        listing.content_bytes += entry->size;
    }
    std::vector<char> rest(64 * 1024);
    while (frame.read(rest.data(), rest.size()) > 0) {
    }
    listing.stream_bytes = frame.bytes_decoded();
    if (payload.blob.multi_frame) check_multi_frame_layout(payload.frame(), kFile);
    return listing;
}

// Every entry's content by its path as a file below a folder, the last
// entry of a path winning.
std::map<fs::path, std::string> contents_by_path(const PayloadView& payload, const fs::path& root) {
    std::map<fs::path, std::string> files;
    FrameReader frame(payload.frame(), kFile);
    EntryReader entries(frame);
    std::vector<char> buffer(64 * 1024);
    while (auto entry = entries.next()) {
        std::string path = utf16_to_utf8(entry->path);
        for (char& c : path) {
            if (c == '\\') c = '/';
        }
        std::string& content = files[root / path];
        content.clear();
        for (std::size_t got; (got = entries.read_content(buffer.data(), buffer.size())) > 0;) content.append(buffer.data(), got);
    }
    return files;
}

// Whether Windows could write every entry path of the payload below a
// folder, judged apart from the packer's rules: no name over 255 UTF-16
// units, and no name (ASCII letter case aside) that one path uses as a file
// and another as a folder.
bool windows_could_write(const PayloadView& payload) {
    std::set<std::u16string> files;
    std::set<std::u16string> folders;
    FrameReader frame(payload.frame(), kFile);
    EntryReader entries(frame);
    while (auto entry = entries.next()) {
        std::u16string path = entry->path;
        for (char16_t& unit : path) {
            if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
        }
        std::size_t start = 0;
        for (std::size_t cut; (cut = path.find(u'\\', start)) != std::u16string::npos; start = cut + 1) {
            if (cut - start > 255 || files.count(path.substr(0, cut))) return false;
            folders.insert(path.substr(0, cut));
        }
        if (path.size() - start > 255 || folders.count(path)) return false;
        files.insert(path);
    }
    return true;
}

// The regular files below root with their contents.
std::map<fs::path, std::string> files_below(const fs::path& root) {
    std::map<fs::path, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) files[item.path()] = read_file_contents(item.path());
    }
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PayloadView payload;
    payload.file.assign(reinterpret_cast<const char*>(data), size);
    const std::string_view file = payload.file;

    const bool starts_with_magic = file.substr(0, kBlobMagic.size()) == kBlobMagic;
    bool carried = false;
    if (starts_with_magic) carried = accepts<PackError>([&] { check_blob_to_carry(file, kFile); });

    if (!accepts<PackError>([&] { payload.blob = locate_blob(file, kFile); })) return 0;
    const LocatedBlob& blob = payload.blob;
    FUZZ_CHECK(blob.offset + kBlobMagic.size() + blob.frame_size <= size, "the located frames run past the file");
    FUZZ_CHECK(file.substr(blob.offset, kBlobMagic.size()) == kBlobMagic, "the located blob has no magic");
    FUZZ_CHECK(blob.inside_executable ? blob.offset % 16 == 0 : blob.offset == 0,
               "a blob at an offset its kind of file does not allow");
    FUZZ_CHECK(blob.frame_size > 0, "a blob located with no frame");

    Listing listing;
    const bool listed = accepts<PackError>([&] { listing = list_payload(payload); });
    const bool extractable = accepts<PackError>([&] { refuse_unwritable_entry_paths(payload.frame(), kFile); });
    VerifiedPayload verified;
    if (!accepts<PackError>([&] { verified = verify_payload(payload, kFile); })) return 0;

    // A payload that 'verify' passes is one the other commands take whole.
    FUZZ_CHECK(listed, "'verify' passes a payload that 'list' refuses");
    FUZZ_CHECK(extractable, "'verify' passes a payload whose paths 'extract' refuses");
    FUZZ_CHECK(!starts_with_magic || carried, "'verify' passes a blob that 'exe --blob' refuses");
    FUZZ_CHECK(listing.entries == verified.entries && listing.content_bytes == verified.content_bytes &&
                   listing.stream_bytes == verified.stream_bytes,
               "'list' and 'verify' count the payload differently");
    FUZZ_CHECK(verified.entries > 0, "'verify' passes a payload without entries");
    FUZZ_CHECK(blob.offset + verified.blob_size <= size, "the verified blob runs past the file");
    FUZZ_CHECK(blob.inside_executable || verified.blob_size == size, "a blob file with bytes after its blob");

    FUZZ_CHECK(windows_could_write(payload), "'verify' passes a payload that Windows could not write");

    // Linux holds no name of more than 255 bytes, Windows none of more than
    // 255 UTF-16 units: a payload of such names is Windows' own.
    for (const auto& [path, content] : contents_by_path(payload, "")) {
        for (const fs::path& name : path) {
            if (name.native().size() > 255) return 0;
        }
    }
    const fs::path root = tarnwick::fuzz::scratch_folder() / "extracted";
    fs::remove_all(root);
    std::uint64_t extracted = 0;
    FUZZ_CHECK(accepts<PackError>([&] { extracted = extract_payload(payload, kFile, root); }),
               "'verify' passes a payload that 'extract' cannot write");
    FUZZ_CHECK(extracted == verified.entries, "'extract' and 'verify' count the entries differently");
    FUZZ_CHECK(files_below(root) == contents_by_path(payload, root), "'extract' writes other files than the payload's");
    return 0;
}
