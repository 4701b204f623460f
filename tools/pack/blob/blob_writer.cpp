#include "blob_writer.h"

#include <string>

#include "blob_layout.h"
#include "frame_set.h"
#include "payload_index.h"
#include "seek_table.h"
#include "window_log.h"
#include "xxh64.h"

namespace tarnwick::pack {

namespace {

void write_trailer(std::uint64_t before_trailer, const ByteSink& out) {
    char trailer[kTrailerSize];
    for (std::size_t byte = 0; byte < kTrailerSize; ++byte) {
        trailer[byte] = static_cast<char>((before_trailer >> (8 * byte)) & 0xFF);
    }
    out(trailer, kTrailerSize);
}

void write_single_frame(const std::vector<SourceFile>& files, const CompressOptions& options, const ByteSink& out,
                        const ProgressFn& progress, BlobStats& stats) {
    out(kBlobMagic.data(), kBlobMagic.size());
    FrameCompressor compressor(options, fit_window_log(stats.stream_size), out);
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
    out(zeros, padding);
    write_trailer(before_trailer + padding, out);
    stats.blob_size = before_trailer + padding + kTrailerSize;
}

void write_multi_frame(const std::vector<SourceFile>& files, const CompressOptions& options, const ByteSink& out,
                       const ProgressFn& progress, BlobStats& stats) {
    std::string stream;
    stream.reserve(stats.stream_size);
    write_entry_stream(files, [&](const char* data, std::size_t size) { stream.append(data, size); });
    const std::vector<CompressedFrame> frames =
        compress_frames(stream, options.frame_size, options, [&](std::uint64_t done, std::uint64_t total) {
            if (progress) progress(done * stats.stream_size / total, stats.stream_size);
        });

    const PayloadIndex index = index_of_files(files);
    std::vector<SeekTableEntry> table;
    std::uint64_t data_size = 0;
    for (const CompressedFrame& frame : frames) {
        table.push_back({static_cast<std::uint32_t>(frame.bytes.size()), frame.content_size, frame.checksum});
        data_size += frame.bytes.size();
    }
    // The index frame's padding makes the frames end on a multiple of 8, so
    // that the seek table ends where the trailer begins.
    const std::size_t unpadded_index = encode_index_frame(index, 0).size();
    const std::uint64_t table_size = encode_seek_table(std::vector<SeekTableEntry>(frames.size() + 1)).size();
    const std::size_t padding = blob_padding(kBlobMagic.size() + unpadded_index + data_size + table_size);
    const std::string index_frame = encode_index_frame(index, padding);
    table.insert(table.begin(), {static_cast<std::uint32_t>(index_frame.size()), 0, xxh64_low32({})});
    const std::string seek_table = encode_seek_table(table);

    out(kBlobMagic.data(), kBlobMagic.size());
    out(index_frame.data(), index_frame.size());
    for (const CompressedFrame& frame : frames) out(frame.bytes.data(), frame.bytes.size());
    out(seek_table.data(), seek_table.size());
    stats.frame_size = index_frame.size() + data_size + seek_table.size();
    stats.frames = frames.size();
    write_trailer(kBlobMagic.size() + stats.frame_size, out);
    stats.blob_size = kBlobMagic.size() + stats.frame_size + kTrailerSize;
}

}  // namespace

BlobStats write_blob(const std::vector<SourceFile>& files, const CompressOptions& options, const ByteSink& out,
                     const ProgressFn& progress) {
    BlobStats stats;
    stats.entries = files.size();
    stats.stream_size = entry_stream_size(files);
    if (options.frame_size == 0 || stats.stream_size <= options.frame_size) {
        write_single_frame(files, options, out, progress, stats);
    } else {
        write_multi_frame(files, options, out, progress, stats);
    }
    return stats;
}

}  // namespace tarnwick::pack
