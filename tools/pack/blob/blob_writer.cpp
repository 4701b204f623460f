#include "blob_writer.h"

#include "blob_layout.h"
#include "window_log.h"

namespace tarnwick::pack {

BlobStats write_blob(const std::vector<SourceFile>& files, const CompressOptions& options, const ByteSink& out,
                     const ProgressFn& progress) {
    BlobStats stats;
    stats.entries = files.size();
    stats.stream_size = entry_stream_size(files);

    out(kBlobMagic.data(), kBlobMagic.size());
    FrameCompressor compressor(options, fit_window_log(stats.stream_size), out);
    std::uint64_t fed = 0;
    write_entry_stream(files, [&](const char* data, std::size_t size) {
        compressor.feed(data, size);
        fed += size;
        if (progress) progress(fed, stats.stream_size);
    });
    stats.frame_size = compressor.finish();

    const std::uint64_t before_trailer = kBlobMagic.size() + stats.frame_size;
    const std::uint64_t padding = blob_padding(before_trailer);
    const char zeros[8] = {};
    out(zeros, padding);
    char trailer[kTrailerSize];
    for (std::size_t byte = 0; byte < kTrailerSize; ++byte) {
        trailer[byte] = static_cast<char>(((before_trailer + padding) >> (8 * byte)) & 0xFF);
    }
    out(trailer, kTrailerSize);
    stats.blob_size = before_trailer + padding + kTrailerSize;
    return stats;
}

}  // namespace tarnwick::pack
