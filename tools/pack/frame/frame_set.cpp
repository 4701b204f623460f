#include "frame_set.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "pack_error.h"
#include "platform.h"
#include "window_log.h"

namespace tarnwick::pack {

namespace {

void set_parameter(ZSTD_CCtx* context, ZSTD_cParameter parameter, int value, const char* name) {
    const size_t result = ZSTD_CCtx_setParameter(context, parameter, value);
    if (ZSTD_isError(result)) {
        throw PackError(std::string("zstd: cannot set ") + name + " to " + std::to_string(value) + ": " +
                        ZSTD_getErrorName(result));
    }
}

CompressedFrame compress_piece(ZSTD_CCtx* context, std::string_view piece, int level) {
    ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
    set_parameter(context, ZSTD_c_compressionLevel, level, "compression level");
    set_parameter(context, ZSTD_c_windowLog, fit_window_log(piece.size()), "window log");
    set_parameter(context, ZSTD_c_contentSizeFlag, 1, "content size flag");
    set_parameter(context, ZSTD_c_checksumFlag, 1, "checksum flag");
    CompressedFrame frame;
    frame.bytes.resize(ZSTD_compressBound(piece.size()));
    const size_t size = ZSTD_compress2(context, frame.bytes.data(), frame.bytes.size(), piece.data(), piece.size());
    if (ZSTD_isError(size)) throw PackError(std::string("zstd: compression failed: ") + ZSTD_getErrorName(size));
    frame.bytes.resize(size);
    frame.content_size = static_cast<std::uint32_t>(piece.size());
    const auto* last = reinterpret_cast<const unsigned char*>(frame.bytes.data() + size - 4);
    frame.checksum = static_cast<std::uint32_t>(last[0]) | (static_cast<std::uint32_t>(last[1]) << 8) |
                     (static_cast<std::uint32_t>(last[2]) << 16) | (static_cast<std::uint32_t>(last[3]) << 24);
    return frame;
}

}  // namespace

std::vector<CompressedFrame> compress_frames(std::string_view stream, std::uint64_t frame_content,
                                             const CompressOptions& options, const FrameProgressFn& progress) {
    if (frame_content < kMinFrameContent || frame_content > kMaxFrameContent) {
        throw PackError("frame size " + std::to_string(frame_content) + " out of range");
    }
    const std::size_t count = static_cast<std::size_t>((stream.size() + frame_content - 1) / frame_content);
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(options.threads > 1 ? options.threads : 1, count));
    std::vector<CompressedFrame> frames(count);
    std::vector<std::exception_ptr> failures(threads);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};

    // Each thread takes the next frame; the calling thread also shows progress.
    run_on_threads(threads, [&](unsigned number) {
        try {
            std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
            if (context == nullptr) throw PackError("zstd: cannot create a compression context");
            for (std::size_t i; (i = next.fetch_add(1)) < count;) {
                frames[i] = compress_piece(context.get(), stream.substr(i * frame_content, frame_content), options.level);
                done.fetch_add(1);
                if (number == 0 && progress) progress(done.load(), count);
            }
        } catch (...) {
            failures[number] = std::current_exception();
            next.store(count);
        }
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    if (progress) progress(count, count);
    return frames;
}

}  // namespace tarnwick::pack
