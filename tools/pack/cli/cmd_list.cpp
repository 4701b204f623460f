/*
 * Prints the size and path of each entry in a payload and then the totals; the entry reader draws
 * its bytes from the frame reader, so both move through one decoded stream and the frame is read
 * directly only once the entries are done.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "entry_reader.h"
#include "frame_layout_check.h"
#include "payload_view.h"

namespace tarnwick::pack {

int run_list_command(const CommandLine& line) {
    const PayloadView payload = open_payload(line.input);
    FrameReader frame(payload.frame(), line.input);
    EntryReader entries(frame);
    std::uint64_t count = 0;
    std::uint64_t content_bytes = 0;
    while (auto entry = entries.next()) {
        std::printf("%12llu  %s\n", static_cast<unsigned long long>(entry->size),
                    printable_entry_path(entry->path).c_str());
        ++count;
        content_bytes += entry->size;
    }
    // Decode to the end so the stream size covers the whole frame content.
    std::vector<char> rest(64 * 1024);
    // The decoded bytes are thrown away; only the reader's own count, printed below, matters.
    while (frame.read(rest.data(), rest.size()) > 0) {
    }
    std::string frames;
    // For a single frame the text stays empty and the summary's last %s adds nothing.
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
