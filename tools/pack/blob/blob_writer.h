#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "atomic_output.h"
#include "entry_stream.h"
#include "frame_compressor.h"
#include "source_file.h"

namespace tarnwick::pack {

struct BlobStats {
    std::uint64_t entries = 0;
    std::uint64_t stream_size = 0;  // the uncompressed entry stream
    std::uint64_t frame_size = 0;   // every frame between magic and padding, skippable ones included
    std::uint64_t frames = 0;       // data frames: 1 in the single-frame layout
    std::uint64_t blob_size = 0;    // magic, frame, padding and trailer
};

// Told how many entry stream bytes have been compressed so far.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Appends the complete blob for files (already in payload order) to out,
// reading the files as the entry stream needs them and writing the frames as
// they are compressed; the index frame before them is written last.
BlobStats write_blob(const std::vector<SourceFile>& files, const CompressOptions& options, AtomicOutputFile& out,
                     const ProgressFn& progress);

}  // namespace tarnwick::pack
