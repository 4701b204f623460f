// Any file given to 'list', 'verify', 'extract' or 'exe --blob': a blob
// file or a built launcher (the blob found inside its sections), whatever
// its bytes. Each command's reading runs on it: the blob's location, the
// walk over the entries that 'list' shows, everything 'verify' checks, the
// path checks that 'extract' makes before it writes, and what 'exe --blob'
// checks of a blob it carries. What one accepts, the others that read less
// must accept too.

#include <cstdint>
#include <vector>

#include "entry_reader.h"
#include "frame_layout_check.h"
#include "fuzz_support.h"
#include "pack_error.h"
#include "payload_verify.h"
#include "payload_view.h"

using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;

namespace {

const std::filesystem::path kFile = "fuzz-input";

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
    const bool extractable = accepts<PackError>([&] { refuse_unsafe_entry_paths(payload.frame(), kFile, false); });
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
    return 0;
}
