#include "both_readers.h"

#include <filesystem>

#include "entry_reader.h"
#include "fuzz_support.h"
#include "base/run_state.h"
#include "pack_error.h"
#include "payload/extraction.h"
#include "payload/payload_index.h"
#include "payload/payload_reader.h"
#include "payload_verify.h"
#include "payload_view.h"
#include "shim.h"

namespace tarnwick::fuzz {

namespace {
const std::filesystem::path kFile = "fuzz-input";
}

PackerReading read_with_packer(std::string_view blob)
{
    using namespace tarnwick::pack;
    PackerReading reading;
    PayloadView payload;
    payload.file.assign(blob);
    if (!accepts<PackError>([&] { payload.blob = locate_blob(payload.file, kFile); })) return reading;
    if (payload.blob.offset == 0 && !payload.blob.inside_executable) {
        reading.verified = accepts<PackError>([&] {
            const VerifiedPayload verified = verify_payload(payload, kFile);
            if (verified.blob_size != blob.size()) throw PackError("bytes after the blob", kFile);
        });
    }
    std::vector<ReadEntry> entries;
    const bool read = accepts<PackError>([&] {
        FrameReader frame(payload.frame(), kFile);
        EntryReader reader(frame);
        std::string buffer(64 * 1024, '\0');
        while (auto entry = reader.next()) {
            ReadEntry read_entry{entry->path, {}};
            for (std::size_t got; (got = reader.read_content(buffer.data(), buffer.size())) > 0;)
                read_entry.content.append(buffer.data(), got);
            entries.push_back(std::move(read_entry));
        }
    });
    if (read) reading.entries = std::move(entries);
    return reading;
}

LauncherReading read_with_launcher(std::string_view blob)
{
    const ExactBytes bytes(blob);
    const auto* start = reinterpret_cast<const unsigned char*>(bytes.view().data());
    shim_reset();
    shim_set_payload(start, blob.size());
    LauncherReading reading;
    reading.ending = launcher_ending([&] {
        if (payload_has_index(start, blob.size())) payload_index_open(start, blob.size());
        payload_open();
        extract_front_to_back(run_directory);
    });
    close_entry_file();
    payload_close();
    if (reading.ending != nullptr) return reading;
    const std::u16string directory = u16(run_directory) + u"\\";
    for (const ShimFile& file : shim_files_written()) {
        FUZZ_CHECK(file.path.compare(0, directory.size(), directory) == 0, "a file written outside the run directory");
        reading.entries.push_back(ReadEntry{file.path.substr(directory.size()), file.content});
    }
    // The child reads the first path alone, front to back.
    const wchar_t* first = nullptr;
    const char* child_ending = launcher_ending([&] {
        payload_open();
        first = payload_read_path();
    });
    const std::u16string first_path = child_ending == nullptr ? u16(first) : u"";
    payload_close();
    FUZZ_CHECK(child_ending == nullptr, "the child cannot read the first path of a payload its parent unpacked");
    FUZZ_CHECK(reading.entries.empty() ? first_path.empty() : first_path == reading.entries.front().path,
               "the child names another first file than its parent wrote");
    return reading;
}

}  // namespace tarnwick::fuzz
