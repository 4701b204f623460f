#include "blob_writer.h"

#include <algorithm>
#include <string>

#include "blob_layout.h"
#include "frame_set.h"
#include "frame_size_choice.h"
#include "payload_index.h"
#include "seek_table.h"
#include "window_log.h"
#include "xxh64.h"

namespace tarnwick::pack {

namespace {

// 16 MiB, the upper limit of the buffer that move_forward holds in memory.
constexpr std::size_t kMoveChunk = 16 << 20;

void write_trailer(std::uint64_t before_trailer, AtomicOutputFile& out) {
    char trailer[kTrailerSize];
    for (std::size_t byte = 0; byte < kTrailerSize; ++byte) {
        trailer[byte] = static_cast<char>((before_trailer >> (8 * byte)) & 0xFF);
    }
    out.write(trailer, kTrailerSize);
}

// Moves size bytes written at start by distance bytes towards the end,
// last chunk first.
void move_forward(AtomicOutputFile& out, std::uint64_t start, std::uint64_t size, std::uint64_t distance) {
    std::string chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMoveChunk)), '\0');
    // Source and target overlap when distance is smaller than size, so going from the end keeps
    // each write clear of bytes still to be read. For 40 MiB, left becomes 24, 8 and 0 MiB, and
    // the last piece moved is the 8 MiB at the front.
    for (std::uint64_t left = size; left > 0;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        left -= piece;
        out.read_at(start + left, chunk.data(), piece);
        out.write_at(start + left + distance, chunk.data(), piece);
    }
}

void write_single_frame(const std::vector<SourceFile>& files, const CompressOptions& options, AtomicOutputFile& out,
                        const ProgressFn& progress, BlobStats& stats) {
    out.write(kBlobMagic.data(), kBlobMagic.size());
    FrameCompressor compressor(options, fit_window_log(stats.stream_size, options.max_window_log),
                               [&](const char* data, std::size_t size) { out.write(data, size); });
    std::uint64_t fed = 0;
    write_entry_stream(files, [&](const char* data, std::size_t size) {
        compressor.feed(data, size);
        fed += size;
        if (progress) progress(fed, stats.stream_size);
    });
    stats.frame_size = compressor.finish();
    stats.frames = 1;

    const std::uint64_t before_trailer = kBlobMagic.size() + stats.frame_size;
    const std::uint64_t padding = blob_padding(before_trailer);
    const char zeros[8] = {};
    out.write(zeros, padding);
    write_trailer(before_trailer + padding, out);
    stats.blob_size = before_trailer + padding + kTrailerSize;
}

// The frames go out as they are compressed, behind room for the index frame
// without padding. The padding that makes the frames end on a multiple of 8
// (so that the seek table ends where the trailer begins) is known once they
// are all written; the frames then move up by it, and the index frame is
// written in front of them.
void write_multi_frame(const std::vector<SourceFile>& files, const CompressOptions& options, AtomicOutputFile& out,
                       const ProgressFn& progress, BlobStats& stats) {
    // The blob need not begin at offset 0 of the output, so positions for write_at are counted
    // from here.
    const std::uint64_t blob_start = out.bytes_written();
    const PayloadIndex index = index_of_files(files);
    const std::size_t unpadded_index = encode_index_frame(index, 0).size();
    out.write(kBlobMagic.data(), kBlobMagic.size());
    out.write(std::string(unpadded_index, '\0').data(), unpadded_index);
    const std::uint64_t frames_start = out.bytes_written();

    // Entry 0 is kept for the index frame, whose final size is not known yet. The data frames
    // follow from entry 1 in stream order.
    std::vector<SeekTableEntry> table(1);
    std::uint64_t data_size = 0;
    std::uint64_t done = 0;
    compress_frames([&](const ByteSink& sink) { write_entry_stream(files, sink); }, options.frame_size, options,
                    [&](CompressedFrame&& frame) {
                        out.write(frame.bytes.data(), frame.bytes.size());
                        table.push_back({static_cast<std::uint32_t>(frame.bytes.size()), frame.content_size,
                                         frame.checksum});
                        data_size += frame.bytes.size();
                        done += frame.content_size;
                        if (progress) progress(done, stats.stream_size);
                    });

    // Only the size is needed here, so the blank first entry does no harm; the table is encoded
    // again below once that entry is filled in.
    const std::uint64_t table_size = encode_seek_table(table).size();
    // For an index of 80 bytes, data of 1001 and a seek table of 53, 3 + 80 + 1001 + 53 = 1137, so
    // 7 bytes of padding bring the end to 1144.
    const std::size_t padding = blob_padding(kBlobMagic.size() + unpadded_index + data_size + table_size);
    if (padding != 0) move_forward(out, frames_start, data_size, padding);
    // Padding lies inside the index frame and lengthens it by exactly that many bytes, so it fills
    // the gap up to the moved frames.
    const std::string index_frame = encode_index_frame(index, padding);
    out.write_at(blob_start + kBlobMagic.size(), index_frame.data(), index_frame.size());
    // A skippable frame yields no content: decompressed size 0 and the checksum of empty input,
    // which is what check_multi_frame_layout demands of this entry.
    table.front() = {static_cast<std::uint32_t>(index_frame.size()), 0, xxh64_low32({})};
    const std::string seek_table = encode_seek_table(table);
    out.write(seek_table.data(), seek_table.size());
    stats.frame_size = index_frame.size() + data_size + seek_table.size();
    stats.frames = table.size() - 1;
    write_trailer(kBlobMagic.size() + stats.frame_size, out);
    stats.blob_size = kBlobMagic.size() + stats.frame_size + kTrailerSize;
}

}  // namespace

BlobStats write_blob(const std::vector<SourceFile>& files, const CompressOptions& options, AtomicOutputFile& out,
                     const ProgressFn& progress) {
    BlobStats stats;
    stats.entries = files.size();
    stats.stream_size = entry_stream_size(files);
    CompressOptions chosen = options;
    if (options.frame_size_from_stream) chosen.frame_size = frame_size_for_stream(stats.stream_size);
    if (chosen.frame_size == 0 || stats.stream_size <= chosen.frame_size) {
        write_single_frame(files, chosen, out, progress, stats);
    } else {
        write_multi_frame(files, chosen, out, progress, stats);
    }
    return stats;
}

}  // namespace tarnwick::pack
