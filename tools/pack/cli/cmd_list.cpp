#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "entry_reader.h"
#include "frame_layout_check.h"
#include "payload_view.h"
#include "pe_file.h"
#include "start_record.h"

namespace tarnwick::pack {

namespace {

// How a launcher starts its application, from its records; a launcher made
// before they existed starts a module. Nothing for a blob.
std::string start_of(const PayloadView& payload, std::u16string_view first_entry, const std::filesystem::path& path) {
    if (!payload.blob.inside_executable) return {};
    const PeFile image(payload.file);
    const auto command_at = image.export_address("tarnwick_start_command");
    const auto options_at = image.export_address("tarnwick_start_options");
    if (!command_at || !options_at) return describe_start(std::nullopt, first_entry, 0);
    const auto record = image.data_at(*command_at, 2 * kStartCommandUnits);
    const auto options = image.data_at(*options_at, 4);
    if (!record || !options) throw PackError("the launcher's start records lie outside its file", path);
    try {
        return describe_start(decode_start_command(units_of(*record)), first_entry, read_start_options(*options));
    } catch (const PackError& error) {
        throw PackError(error.what(), path);
    }
}

}  // namespace

int run_list_command(const CommandLine& line) {
    const PayloadView payload = open_payload(line.input);
    FrameReader frame(payload.frame(), line.input);
    EntryReader entries(frame);
    std::uint64_t count = 0;
    std::uint64_t content_bytes = 0;
    std::optional<EntryHeader> entry = entries.next();
    std::fputs(start_of(payload, entry ? std::u16string_view(entry->path) : std::u16string_view(), line.input).c_str(),
               stdout);
    for (; entry; entry = entries.next()) {
        std::printf("%12llu  %s\n", static_cast<unsigned long long>(entry->size),
                    printable_entry_path(entry->path).c_str());
        ++count;
        content_bytes += entry->size;
    }
    // Decode to the end so the stream size covers the whole frame content.
    std::vector<char> rest(64 * 1024);
    while (frame.read(rest.data(), rest.size()) > 0) {
    }
    std::string frames;
    if (payload.blob.multi_frame) {
        frames = ", in " + std::to_string(check_multi_frame_layout(payload.frame(), line.input).data_frames) + " frames";
    }
    std::printf("%llu entries, %llu content bytes, %llu stream bytes, %llu frame bytes%s\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(content_bytes),
                static_cast<unsigned long long>(frame.bytes_decoded()),
                static_cast<unsigned long long>(payload.blob.frame_size), frames.c_str());
    return 0;
}

}  // namespace tarnwick::pack
