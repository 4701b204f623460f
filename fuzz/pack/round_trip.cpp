// A folder described by the fuzzer's bytes, packed into a blob by the
// packer and read back by its reader: every file comes back with its path
// and bytes, in the payload order (the module first, then the files at the
// root, then those below, each group in order of its UTF-16 units), in the
// layout asked for, and 'verify' passes the blob. Or the packer refuses the
// folder, naming a file of it or the module as given, and only where a name
// or the module is one it may refuse: a folder of plain names is packed.
//
// The description, front to back (fuzz/make_seeds.py writes it too):
//   options: bits 0-1 the layout (0: one frame with its checksum, 1: one
//     frame without, 2 and 3: frames of the given size), bits 2-3 the
//     level (-5, 1, 3, 5), bit 4 two worker threads (else the calling
//     thread), bit 5 the module is a file that is not there
//   frame size: 2 bytes (multi-frame layout: 1 to 65,536 bytes a frame)
//   module: 1 byte, the number of a file at the root (modulo their count)
//   then up to 16 files, each:
//     depth: 1 byte, 0 to 3 folders above the file (modulo 4)
//     a name per folder and the file's own: 1 byte, under 0xF0 a name from
//       kNames, from 0xF0 on 1 byte of length (1-15) and the bytes, where
//       '/' and 0 become '_'
//     content: 1 byte kind (modulo 3: empty; 2 bytes of length and that
//       many bytes; 1 byte and 2 bytes of count, the byte repeated count *
//       16 times)

#include <algorithm>
#include <codecvt>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <string>
#include <vector>

#include "app_scan.h"
#include "atomic_output.h"
#include "blob_writer.h"
#include "entry_reader.h"
#include "file_contents.h"
#include "fuzz_support.h"
#include "pack_error.h"
#include "payload_verify.h"
#include "payload_view.h"

namespace fs = std::filesystem;
using namespace tarnwick::pack;
using tarnwick::fuzz::accepts;
using tarnwick::fuzz::FuzzInput;

namespace {

// Plain names, names that differ from them only in case, names Windows
// cannot hold or the packer refuses, and names outside ASCII.
const char* const kNames[] = {
    "m.dll", "a", "b.txt", "A", "lib", "Lib", "data", "z", "x.bin", "sub",
    "CON", "nul.txt", "com1", "trailing.", "blank ", "a\\b", "c:d", "q?", "\x01",
    "\xC3\xA9", "\xC3\x89", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9D\x84\x9E", "\xFF\xFE", "\xED\xA0\x80",
};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];
constexpr std::size_t kPlainNames = 10;  // the first ones: ASCII, allowed everywhere

struct Component {
    std::string name;
    bool plain = false;
};

std::string take_name(FuzzInput& input, bool& plain) {
    const std::uint8_t choice = input.byte();
    if (choice < 0xF0) {
        plain = choice % kNameCount < kPlainNames;
        return kNames[choice % kNameCount];
    }
    const std::size_t length = input.byte() % 15 + 1;
    std::string name(input.take(length));
    // A folder cannot hold these: a name in the description is one entry.
    if (name.empty() || name == "." || name == "..") name = "_";
    for (char& c : name) {
        if (c == '/' || c == '\0') c = '_';
    }
    plain = false;
    return name;
}

std::string take_content(FuzzInput& input) {
    switch (input.byte() % 3) {
    case 0: return {};
    case 1: return std::string(input.take(input.u16()));
    default: {
        const char fill = static_cast<char>(input.byte());
        return std::string(static_cast<std::size_t>(input.u16() % 4096) * 16, fill);
    }
    }
}

std::string folded(const std::string& text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

std::u16string utf16(const std::string& utf8) {
    return std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>().from_bytes(utf8);
}

struct Folder {
    std::map<std::string, std::string> files;  // "/"-separated relative path -> content
    bool plain = true;                         // only plain names, no two that differ in case alone
};

// Lays out the described files below root; a file whose folders cannot be
// made (a file of that name is there) is left out.
Folder make_folder(FuzzInput& input, const fs::path& root) {
    Folder folder;
    for (int count = 0; count < 16 && !input.empty(); ++count) {
        const int depth = input.byte() % 4;
        std::string relative;
        bool plain = true;
        for (int level = 0; level <= depth; ++level) {
            bool plain_name = false;
            const std::string name = take_name(input, plain_name);
            plain = plain && plain_name;
            relative += (relative.empty() ? "" : "/") + name;
        }
        const std::string content = take_content(input);
        std::error_code error;
        fs::create_directories((root / relative).parent_path(), error);
        if (error || fs::is_directory(root / relative)) continue;
        std::ofstream(root / relative, std::ios::binary).write(content.data(), content.size());
        folder.files[relative] = content;
        folder.plain = folder.plain && plain;
    }
    // Names that differ only in case, a file beside a folder of that name.
    std::map<std::string, std::string> seen;
    for (const auto& [relative, content] : folder.files) {
        for (std::size_t cut = relative.find('/'); ; cut = relative.find('/', cut + 1)) {
            const std::string prefix = relative.substr(0, cut);
            auto [it, inserted] = seen.emplace(folded(prefix), prefix);
            if (!inserted && it->second != prefix) folder.plain = false;
            if (cut == std::string::npos) break;
        }
    }
    return folder;
}

int group_of(const std::u16string& path, const std::u16string& module) {
    if (path == module) return 0;
    return path.find(u'\\') == std::u16string::npos ? 1 : 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const std::uint8_t options = input.byte();
    CompressOptions compress;
    compress.checksum = (options & 3) != 1;
    const std::uint64_t frame_size = input.u16() + std::uint64_t{1};
    compress.frame_size = (options & 2) != 0 ? frame_size : 0;
    static const int kLevels[] = {-5, 1, 3, 5};
    compress.level = kLevels[(options >> 2) & 3];
    compress.threads = (options & 0x10) != 0 ? 2 : 0;
    const bool module_missing = (options & 0x20) != 0;
    const std::uint8_t module_choice = input.byte();

    const fs::path root = tarnwick::fuzz::scratch_folder() / "app";
    const fs::path blob_path = tarnwick::fuzz::scratch_folder() / "out.blob";
    fs::remove_all(root);
    fs::create_directory(root);
    const Folder folder = make_folder(input, root);

    std::vector<std::string> root_files;
    for (const auto& [relative, content] : folder.files) {
        if (relative.find('/') == std::string::npos) root_files.push_back(relative);
    }
    const std::string module = module_missing || root_files.empty()
                                   ? std::string("missing.dll")
                                   : root_files[module_choice % root_files.size()];
    const bool module_there = folder.files.count(module) != 0;
    // No more than about 4,096 frames (a path has no more UTF-16 units than
    // UTF-8 bytes), so that a run stays short.
    std::uint64_t stream_bound = 2;
    for (const auto& [relative, content] : folder.files) stream_bound += 2 * (relative.size() + 1) + 8 + content.size();
    if (compress.frame_size != 0) compress.frame_size = std::max<std::uint64_t>(compress.frame_size, stream_bound / 4096 + 1);

    std::optional<PackError> refusal;
    try {
        const std::vector<SourceFile> files = collect_app_files(root, module);
        AtomicOutputFile out(blob_path);
        write_blob(files, compress, out, {});
        out.commit();
    } catch (const PackError& error) {
        refusal = error;
    }
    if (refusal) {
        FUZZ_CHECK(!(folder.plain && module_there), std::string("the packer refuses a folder of plain names: ") +
                                                         refusal->what());
        const std::string named = refusal->path().string();
        FUZZ_CHECK(named.compare(0, root.string().size(), root.string()) == 0 || named == module,
                   "a refusal that names neither a file of the folder nor the module: " +
                       std::string(refusal->what()) + ": " + named);
        return 0;
    }
    FUZZ_CHECK(module_there, "the packer packs a folder without its module");

    std::uint64_t stream_size = 2;
    for (const auto& [relative, content] : folder.files) stream_size += 2 * (utf16(relative).size() + 1) + 8 + content.size();

    PayloadView payload;
    payload.file = read_file_contents(blob_path);
    fs::remove(blob_path);
    FUZZ_CHECK(accepts<PackError>([&] { payload.blob = locate_blob(payload.file, blob_path); }),
               "the packer's blob cannot be located");
    FUZZ_CHECK(payload.blob.multi_frame == (compress.frame_size != 0 && stream_size > compress.frame_size),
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
    const std::u16string module_path = utf16(module);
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
