#include "frame_compressor.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_ps_enable, ZSTD_ps_disable
#include <zstd.h>

#include <string>

#include "pack_error.h"

namespace tarnwick::pack {

void set_encoder_parameter(ZSTD_CCtx* context, int parameter, int value, const char* name) {
    const size_t result = ZSTD_CCtx_setParameter(context, static_cast<ZSTD_cParameter>(parameter), value);
    if (ZSTD_isError(result)) {
        throw PackError(std::string("zstd: cannot set ") + name + " to " + std::to_string(value) + ": " +
                        ZSTD_getErrorName(result));
    }
}

void set_frame_settings(ZSTD_CCtx* context, const CompressOptions& options, int window_log) {
    set_encoder_parameter(context, ZSTD_c_compressionLevel, options.level, "compression level");
    set_encoder_parameter(context, ZSTD_c_windowLog, window_log, "window log");
    // Left unset, zstd turns the matcher on by itself for some levels and
    // windows; said here either way, so that a blob does not depend on it.
    set_encoder_parameter(context, ZSTD_c_enableLongDistanceMatching,
                          options.long_matching ? ZSTD_ps_enable : ZSTD_ps_disable, "long-distance matching");
}

FrameCompressor::FrameCompressor(const CompressOptions& options, int window_log, ByteSink out)
    : context_(ZSTD_createCCtx()), out_(std::move(out)), buffer_(ZSTD_CStreamOutSize()) {
    if (context_ == nullptr) throw PackError("zstd: cannot create a compression context");
    set_frame_settings(context_.get(), options, window_log);
    set_encoder_parameter(context_.get(), ZSTD_c_contentSizeFlag, 0, "content size flag");
    set_encoder_parameter(context_.get(), ZSTD_c_checksumFlag, options.checksum ? 1 : 0, "checksum flag");
    set_encoder_parameter(context_.get(), ZSTD_c_nbWorkers, options.threads, "number of threads");
}

void FrameCompressor::ContextDeleter::operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }

void FrameCompressor::emit(std::size_t size) {
    if (size == 0) return;
    // The next call overwrites the buffer, so the sink must be done with these bytes when it
    // returns.
    out_(buffer_.data(), size);
    frame_size_ += size;
}

void FrameCompressor::feed(const char* data, std::size_t size) {
    // Until the input is taken and what is ready has been written out: the
    // workers' finished jobs are not left waiting in memory.
    ZSTD_inBuffer input{data, size, 0};
    // A full output buffer may mean that more is waiting, so the loop goes round again even with
    // all input taken.
    for (bool full = true; input.pos < input.size || full;) {
        ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
        const size_t result = ZSTD_compressStream2(context_.get(), &output, &input, ZSTD_e_continue);
        if (ZSTD_isError(result)) throw PackError(std::string("zstd: compression failed: ") + ZSTD_getErrorName(result));
        emit(output.pos);
        full = output.pos == output.size;
    }
}

std::uint64_t FrameCompressor::finish() {
    ZSTD_inBuffer input{nullptr, 0, 0};
    for (;;) {
        ZSTD_outBuffer output{buffer_.data(), buffer_.size(), 0};
        const size_t remaining = ZSTD_compressStream2(context_.get(), &output, &input, ZSTD_e_end);
        if (ZSTD_isError(remaining)) {
            throw PackError(std::string("zstd: compression failed: ") + ZSTD_getErrorName(remaining));
        }
        emit(output.pos);
        // The return value is what is still to be flushed; only 0 means the frame is complete.
        if (remaining == 0) return frame_size_;
    }
}

}  // namespace tarnwick::pack
