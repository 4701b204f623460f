/*
 * Decodes compressed bytes already in memory, as much per call as the caller's buffer holds. The
 * view is not a copy, so the bytes must outlive the reader. consumed_ and the decoder's state
 * carry over between calls, so a frame can span many reads and one read can span several frames.
 */
#include "frame_reader.h"

#include <zstd.h>

#include <string>

#include "pack_error.h"

namespace tarnwick::pack {

FrameReader::FrameReader(std::string_view frame, std::filesystem::path path)
    : context_(ZSTD_createDCtx()), frame_(frame), path_(std::move(path)) {
    if (context_ == nullptr) throw PackError("zstd: cannot create a decompression context");
}

FrameReader::~FrameReader() { ZSTD_freeDCtx(context_); }

std::size_t FrameReader::read(char* destination, std::size_t size) {
    ZSTD_outBuffer output{destination, size, 0};
    while (output.pos < output.size && !finished_) {
        ZSTD_inBuffer input{frame_.data(), frame_.size(), consumed_};
        const std::size_t output_before = output.pos;
        const size_t result = ZSTD_decompressStream(context_, &output, &input);
        consumed_ = input.pos;
        if (ZSTD_isError(result)) {
            throw PackError(std::string("cannot decode the payload frame (") + ZSTD_getErrorName(result) + ")", path_);
        }
        if (result == 0) {
            // A frame ends here; the next one, if any, goes on the stream.
            finished_ = consumed_ == frame_.size();
        } else if (consumed_ == frame_.size() && output.pos == output_before) {
            // The input is used up, yet the decoder wants more; without this the loop would never
            // end. Empty input lands here too.
            throw PackError("the payload frame is truncated", path_);
        }
    }
    decoded_ += output.pos;
    return output.pos;
}

}  // namespace tarnwick::pack
