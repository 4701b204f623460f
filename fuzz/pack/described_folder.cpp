#include "described_folder.h"

#include <algorithm>
#include <codecvt>
#include <fstream>
#include <locale>
#include <vector>

#include "app_scan.h"
#include "atomic_output.h"
#include "file_contents.h"

namespace fs = std::filesystem;
using namespace tarnwick::pack;

namespace tarnwick::fuzz {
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

// Lays out the described files below root; a file whose folders cannot be
// made (a file of that name is there) is left out.
void make_folder(FuzzInput& input, const fs::path& root, DescribedFolder& folder) {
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
}

}  // namespace

std::u16string utf16(const std::string& utf8) {
    return std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t>().from_bytes(utf8);
}

DescribedFolder pack_described_folder(FuzzInput& input) {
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

    const fs::path root = scratch_folder() / "app";
    const fs::path blob_path = scratch_folder() / "out.blob";
    fs::remove_all(root);
    fs::create_directory(root);
    DescribedFolder folder;
    make_folder(input, root, folder);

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
    folder.root = root;
    folder.module = module;
    folder.module_there = module_there;
    folder.compress = compress;
    folder.refusal = refusal;
    if (!refusal) {
        folder.blob = read_file_contents(blob_path);
        fs::remove(blob_path);
    }
    return folder;
}

}  // namespace tarnwick::fuzz
