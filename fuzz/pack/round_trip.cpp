// A folder described by the fuzzer's bytes, packed into a blob by the
// packer and read back by its reader: every file comes back with its path
// and bytes, in the payload order (the module first, then the files at the
// root, then those below, each group in order of its UTF-16 units), in the
// layout asked for, and 'verify' passes the blob. Or the packer refuses the
// folder, naming a file of it or the module as given, and only where a name
// or the module is one it may refuse: a folder of plain names is packed.
//
// The folder's description: described_folder.h.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "described_folder.h"
#include "entry_reader.h"
#include "fuzz_support.h"
#include "pack_error.h"
#include "payload_verify.h"
#include "payload_view.h"

namespace fs = std::filesystem;
using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;
using tarnwick::fuzz::FuzzInput;
using tarnwick::fuzz::utf16;

namespace {

const fs::path blob_path = "out.blob";

int group_of(const std::u16string& path, const std::u16string& module) {
    if (path == module) return 0;
    return path.find(u'\\') == std::u16string::npos ? 1 : 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const tarnwick::fuzz::DescribedFolder folder = tarnwick::fuzz::pack_described_folder(input);
    if (folder.refusal) {
        FUZZ_CHECK(!(folder.plain && folder.module_there), std::string("the packer refuses a folder of plain names: ") +
                                                         folder.refusal->what());
        const std::string named = folder.refusal->path().string();
        FUZZ_CHECK(named.compare(0, folder.root.string().size(), folder.root.string()) == 0 || named == folder.module,
                   "a refusal that names neither a file of the folder nor the module: " +
                       std::string(folder.refusal->what()) + ": " + named);
        return 0;
    }
    FUZZ_CHECK(folder.module_there, "the packer packs a folder without its module");

    std::uint64_t stream_size = 2;
    for (const auto& [relative, content] : folder.files) stream_size += 2 * (utf16(relative).size() + 1) + 8 + content.size();

    PayloadView payload;
    payload.file = folder.blob;
    FUZZ_CHECK(accepts<PackError>([&] { payload.blob = locate_blob(payload.file, blob_path); }),
               "the packer's blob cannot be located");
    FUZZ_CHECK(payload.blob.multi_frame == (folder.compress.frame_size != 0 && stream_size > folder.compress.frame_size),
               "the blob is not in the layout asked for");
    VerifiedPayload verified;
    const bool verifies = accepts<PackError>([&] { verified = verify_payload(payload, blob_path); });
    FUZZ_CHECK(verifies, "'verify' refuses the packer's blob");
    FUZZ_CHECK(verified.stream_bytes == stream_size, "the entry stream has another size");

    // Read back: each file once, with its bytes, in the payload order.
    std::map<std::u16string, std::string> expected;
    for (const auto& [relative, content] : folder.files) {
        std::string path = relative;
        std::replace(path.begin(), path.end(), '/', '\\');
        expected[utf16(path)] = content;
    }
    const std::u16string module_path = utf16(folder.module);
    FrameReader frame(payload.frame(), blob_path);
    EntryReader entries(frame);
    std::u16string previous;
    std::size_t count = 0;
    std::string content(64 * 1024, '\0');
    while (auto entry = entries.next()) {
        auto it = expected.find(entry->path);
        FUZZ_CHECK(it != expected.end(), "an entry that is not a file of the folder, or one twice");
        FUZZ_CHECK(count > 0 || entry->path == module_path, "the first entry is not the module");
        if (count > 0) {
            FUZZ_CHECK(std::make_pair(group_of(previous, module_path), previous) <
                           std::make_pair(group_of(entry->path, module_path), entry->path),
                       "entries out of the payload order");
        }
        std::string read;
        for (std::size_t got; (got = entries.read_content(content.data(), content.size())) > 0;) {
            read.append(content, 0, got);
        }
        FUZZ_CHECK(read == it->second, "a file comes back with other bytes");
        expected.erase(it);
        previous = entry->path;
        ++count;
    }
    FUZZ_CHECK(expected.empty(), "a file of the folder is missing from the payload");
    return 0;
}
